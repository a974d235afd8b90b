// The compositor connection against a real compositor: PRIMARY and the clipboard
// through data-control, and the focused application from the toplevel list.
// tests/wayland/ runs this program under a headless sway; without WAYLAND_DISPLAY
// (the X11 test run) it skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/pkg/wayland/wayland.h"
#include "backend/utils/soft/soft.h"

namespace vesk::wayland {
namespace {

using namespace std::chrono_literals;

// Runs a shell command, feeding input; wl-copy leaves its server behind with our
// standard streams closed.
void Feed(const std::string& cmd, const std::string& input) {
  FILE* p = popen((cmd + " >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(p, nullptr);
  fwrite(input.data(), 1, input.size(), p);
  ASSERT_EQ(pclose(p), 0) << cmd;
}

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class WaylandClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland compositor (tests/wayland runs this)";
    c_ = Shared();
    ASSERT_NE(c_, nullptr) << "the compositor did not answer";
    ASSERT_TRUE(c_->DataControl()) << "the compositor offers no data-control";
  }

  // PRIMARY owned by another program with text; waits until we have seen it.
  void SetPrimary(const std::string& text) {
    const auto before = c_->PrimaryChanges();
    Feed("wl-copy --primary", text);
    ASSERT_TRUE(Eventually([&] { return c_->PrimaryChanges() != before; }));
  }

  Connection* c_ = nullptr;
};

TEST_F(WaylandClient, ReadsPrimaryWhateverItsSize) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a word", "selection"},
      {"Chinese and blanks", "选中的 一段 text\n第二行"},
      // Larger than a pipe's buffer: the owner writes it in many pieces.
      {"1.5 MB", std::string(1500000, 'x') + "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetPrimary(c.text);
    EXPECT_EQ(c_->ReadPrimary(2s), c.text);
  }
}

TEST_F(WaylandClient, PrimaryWithoutTextReadsEmpty) {
  Feed("wl-copy --primary --type image/png", std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_TRUE(Eventually([&] { return c_->ReadPrimary(1s) == std::string(); }));
  SetPrimary("again text");
  // Cleared by its owner: no offer at all.
  Feed("wl-copy --primary --clear", "");
  EXPECT_TRUE(Eventually([&] { return c_->ReadPrimary(1s) == std::string(); }));
}

// The capture of the hotkeys and the command: PRIMARY as it is, no key pressed,
// and the clipboard keeps what the user copied before.
TEST_F(WaylandClient, CaptureReadsPrimaryAndLeavesTheClipboardAlone) {
  Feed("wl-copy", "copied earlier");
  ASSERT_TRUE(Eventually([&] { return c_->ReadClipboard(1s) == "copied earlier"; }));
  SetPrimary("the selected words");
  EXPECT_EQ(pasteboard::CopyUntilValue(), "the selected words");
  EXPECT_EQ(Output("wl-paste --no-newline"), "copied earlier");
  EXPECT_EQ(Output("wl-paste --primary --no-newline"), "the selected words");
}

TEST_F(WaylandClient, ClipboardTakesTextAndImagesForOtherPrograms) {
  ASSERT_FALSE(pasteboard::SetContent("译文 text"));
  EXPECT_EQ(Output("wl-paste --no-newline"), "译文 text");
  EXPECT_EQ(pasteboard::GetText(), "译文 text");

  const std::string png("\x89PNG\r\n\x1a\n-not-really-an-image", 28);
  ASSERT_FALSE(pasteboard::SetImage(png));
  EXPECT_EQ(Output("wl-paste --type image/png"), png);
  EXPECT_EQ(Output("wl-paste --list-types"), "image/png\n");

  // Another program takes it over: ours is let go.
  Feed("wl-copy", "theirs");
  EXPECT_TRUE(Eventually([] { return pasteboard::GetText() == "theirs"; }));
}

TEST_F(WaylandClient, NamesTheFocusedApplication) {
  if (!c_->Toplevels()) GTEST_SKIP() << "the compositor lists no toplevels";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execlp("zenity", "zenity", "--info", "--text=focus test", nullptr);
    _exit(127);
  }
  EXPECT_TRUE(Eventually([&] {
    auto f = c_->Focused();
    return f && f->appId == "zenity";
  }, 20s));
  const soft::AppName app = soft::Native().Describe(0);
  EXPECT_EQ(app.name, "zenity");
  EXPECT_FALSE(app.own);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // Closed: nothing is focused any more.
  EXPECT_TRUE(Eventually([&] { return !c_->Focused() || c_->Focused()->appId != "zenity"; }));
}

TEST(WaylandActive, FollowsTheToolkitsBackendChoice) {
  struct Case {
    const char* display;
    const char* backend;
    bool active;
  } cases[] = {
      {nullptr, nullptr, false}, {"", nullptr, false},          {"wayland-0", nullptr, true},
      {"wayland-0", "", true},   {"wayland-0", "x11", false},   {"wayland-0", "wayland", true},
      {"wayland-0", "x11,wayland", false}, {"wayland-0", "wayland,x11", true},
      {"wayland-0", "*", true},  {nullptr, "wayland", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ActiveFor(c.display, c.backend), c.active)
        << (c.display ? c.display : "(unset)") << " / " << (c.backend ? c.backend : "(unset)");
}

}  // namespace
}  // namespace vesk::wayland
