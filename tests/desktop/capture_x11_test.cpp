// Capturing the selection on a real X server: a GTK text window and an xterm
// running a job that traps SIGINT, with the clipboard's owner watched through
// XFixes by a client of the test's own.
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/utils/cursor/cursor.h"
#include "backend/utils/soft/soft.h"
#include "desktop/support/input_xclient_x11.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::pasteboard {
namespace {

using namespace std::chrono_literals;
using watcher::testing::FindTextArea;
using watcher::testing::MoveMouse;
using watcher::testing::Sh;
using watcher::testing::TextWindow;
using watcher::testing::WaitUntil;

const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

// Counts the owner changes of CLIPBOARD that the server reports.
class ClipboardWatch {
 public:
  ClipboardWatch() : dpy_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0;
    if (!dpy_ || !XFixesQueryExtension(dpy_, &event, &error)) return;
    event_ = event;
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), clipboard_,
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(dpy_, False);
  }
  ~ClipboardWatch() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  int Changes() {
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == event_ + XFixesSelectionNotify) ++changes_;
    }
    return changes_;
  }
  Window Owner() { return XGetSelectionOwner(dpy_, clipboard_); }
  // Takes the clipboard, as a program does on each press of its copy key.
  void Take() {
    if (!window_) window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, clipboard_, window_, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  Window window_ = 0;
  int event_ = 0, changes_ = 0;
  Atom clipboard_ = 0;
};

std::string Xdo(const std::string& args) { return Sh("xdotool " + args + " 2>/dev/null"); }

void DoubleClick(int x, int y) {
  MoveMouse(x, y);
  Xdo("click --repeat 2 --delay 80 1");
  std::this_thread::sleep_for(150ms);
}

class CaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_DESKTOP();
    (void)Native();  // follows PRIMARY from now on
    ASSERT_TRUE(input_testing::XclipSet("kept on the clipboard"));
  }
};

TEST_F(CaptureX11, ANewPrimaryIsTakenWithoutTouchingTheClipboardAStaleOneIsCopied) {
  // A format other than text, which a copy key's fallback must put back as well.
  Sh("printf '<b>kept</b>' | xclip -selection clipboard -t text/html -i >/dev/null 2>&1");
  ASSERT_TRUE(WaitUntil([] { return input_testing::XclipGet("text/html") == "<b>kept</b>"; }, 5s));
  TextWindow window("alpha beta gamma\nsecond line\n");
  ASSERT_TRUE(window.ok());
  const auto [x, y] = FindTextArea(window.geometry(), [] {
    const auto info = cursor::GetCursorInfo();
    return info && cursor::Native().IsIBeam(info.value.Hwnd);
  });
  ASSERT_GE(x, 0) << "no text area found";
  ClipboardWatch watch;
  const Window owner = watch.Owner();
  DoubleClick(x + 12, y + 8);

  EXPECT_EQ(CopyUntilValue(), "alpha");
  EXPECT_EQ(watch.Changes(), 0) << "the clipboard changed owner";
  EXPECT_EQ(watch.Owner(), owner);
  EXPECT_EQ(input_testing::XclipGet("text/html"), "<b>kept</b>");

  // The same selection again: PRIMARY says nothing new, so the copy key is pressed
  // and the clipboard's content put back, in the format it had.
  EXPECT_EQ(CopyUntilValue(), "alpha");
  EXPECT_GT(watch.Changes(), 0);
  EXPECT_EQ(input_testing::XclipGet("text/html"), "<b>kept</b>");
  EXPECT_EQ(input_testing::XclipGet("UTF8_STRING"), "") << "a format the owner never offered";
}

TEST_F(CaptureX11, AProgramTakingTheClipboardTwiceQuicklyIsACopyTwice) {
  std::atomic<int> twice{0};
  Native().OnCopiedTwice([&] { ++twice; });
  ClipboardWatch other;
  struct Case {
    const char* what;
    std::chrono::milliseconds gap;
    int want;
  } cases[] = {{"two takes at once", 0ms, 1}, {"two takes 700 ms apart", 700ms, 0}};
  for (const auto& c : cases) {
    twice = 0;
    std::this_thread::sleep_for(500ms);  // the earlier case's takes are long past
    other.Take();
    std::this_thread::sleep_for(c.gap);
    other.Take();
    WaitUntil([&] { return twice.load() >= 1; }, 1s);
    EXPECT_EQ(twice.load(), c.want) << c.what;
  }
  // Our own writes (a capture putting the clipboard back) are no copy key.
  twice = 0;
  ASSERT_FALSE(Native().SetContent("one"));
  ASSERT_FALSE(Native().SetContent("two"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(twice.load(), 0);
  Native().OnCopiedTwice({});
}

// An xterm whose shell traps SIGINT and writes each one to a log.
class Terminal {
 public:
  Terminal() {
    char name[] = "/tmp/vesk-capture-trapXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    log_ = name;
    const std::string job = "trap 'echo INT >> " + log_ +
                            "' INT; echo selectme; while :; do sleep 0.2; done";
    pid_ = std::atoi(Sh("xterm -geometry 60x10+40+40 -e sh -c \"" + job +
                        "\" >/dev/null 2>&1 & echo $!")
                         .c_str());
    WaitUntil([&] {
      window_ = Xdo("search --onlyvisible --pid " + std::to_string(pid_) + " | tail -1");
      return !window_.empty();
    });
    if (window_.empty()) return;
    Xdo("windowactivate --sync " + window_);
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!log_.empty()) unlink(log_.c_str());
  }
  bool ok() const { return !window_.empty(); }
  // Double-clicks at a point of the window, relative to its top-left corner.
  void DoubleClick(int x, int y) const {
    Xdo("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
    Xdo("click --repeat 2 --delay 80 1");
    std::this_thread::sleep_for(150ms);
  }
  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = 0;
  std::string window_, log_;
};

TEST_F(CaptureX11, ATerminalGetsNoKeyItReadsAsASignal) {
  Terminal term;
  ASSERT_TRUE(term.ok()) << "xterm did not come up";
  ASSERT_TRUE(WaitUntil([] { return soft::Native().Describe(0).Is("xterm"); }, 5s));
  ClipboardWatch watch;
  term.DoubleClick(20, 8);  // the word on the first line

  // A new PRIMARY, then the same one again: a terminal is never sent a copy key.
  EXPECT_EQ(CopyUntilValue(), "selectme");
  EXPECT_EQ(CopyUntilValue(), "selectme");
  EXPECT_EQ(watch.Changes(), 0);
  EXPECT_EQ(input_testing::XclipGet(), "kept on the clipboard");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(term.Log(), "") << "the job was interrupted";

  // The trap does log a real interrupt, so the silence above means something.
  Xdo("key ctrl+c");
  EXPECT_TRUE(WaitUntil([&] { return term.Log() == "INT\n"; }, 5s)) << term.Log();
}

}  // namespace
}  // namespace vesk::pasteboard
