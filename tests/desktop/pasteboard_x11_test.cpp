// The clipboard on a real X server, against independent clients: xclip, a GTK
// text window, and an owner that never answers.
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "backend/pkg/pasteboard/pasteboard.h"
#include "desktop/support/input_xclient_x11.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::pasteboard {
namespace {

using namespace std::chrono_literals;
using watcher::testing::Sh;
using watcher::testing::TextWindow;
using watcher::testing::WaitUntil;

const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

using input_testing::XclipGet;

// A flooded reader returns within its deadline, then drops its connection, which
// first reads what the server has queued for it; sanitizer builds read that
// backlog at a small fraction of the usual speed.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kFloodBound = 30s;
#else
constexpr auto kFloodBound = 1500ms;
#endif

void XclipSet(const std::string& text) { ASSERT_TRUE(input_testing::XclipSet(text)); }

std::string Words(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i)
    out += "word" + std::to_string(i) + (i % 12 ? " " : "\n");
  return out.substr(0, bytes);
}

template <class F>
std::chrono::milliseconds Timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

class RealClipboard : public ::testing::Test {
 protected:
  void SetUp() override { VESK_REQUIRE_DESKTOP(); }
  Clipboard& clipboard = Native();
};

TEST_F(RealClipboard, ReadsWhatAnotherClientOwns) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"ascii", "plain words"},
      {"utf-8", "中文 und Ümläute ✓"},
      {"large", Words(900'000)},
  };
  for (const auto& c : cases) {
    XclipSet(c.text);
    std::string got;
    auto took = Timed([&] { got = clipboard.GetText(); });
    EXPECT_TRUE(got == c.text) << c.what << ": " << got.size() << " bytes";
    std::printf("read %zu bytes in %lld ms\n", got.size(), static_cast<long long>(took.count()));
  }
  // Longer texts come in pieces (incremental transfer) and are cut at 1,048,576 UTF-16 units.
  std::string longer = Words(1'500'000);
  XclipSet(longer);
  EXPECT_TRUE(clipboard.GetText() == longer.substr(0, 1048576));
}

TEST_F(RealClipboard, OwnsTheClipboardUntilAnotherClientTakesIt) {
  ASSERT_FALSE(clipboard.SetContent("restored 中文 text"));
  EXPECT_EQ(XclipGet(), "restored 中文 text");
  EXPECT_EQ(XclipGet("STRING"), "restored ?? text");
  EXPECT_EQ(XclipGet("TARGETS"), "TARGETS\nTIMESTAMP\nUTF8_STRING\nSTRING\n");
  EXPECT_EQ(clipboard.GetText(), "restored 中文 text");

  std::string big = Words(2u << 20);
  ASSERT_FALSE(clipboard.SetContent(big));
  EXPECT_EQ(XclipGet(), big);

  XclipSet("taken over");
  EXPECT_EQ(clipboard.GetText(), "taken over");

  Error err = clipboard.SetContent(std::string("nul\0inside", 10));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to convert given string: invalid argument");
  EXPECT_EQ(clipboard.GetText(), "") << "the clipboard was emptied";
}

TEST_F(RealClipboard, OwnerThatNeverAnswersDoesNotHangTheCaller) {
  input_testing::XClient frozen;
  Display* d = frozen.display();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);  // and from now on this client reads nothing

  std::string text = "unset";
  auto took = Timed([&] { text = clipboard.GetText(); });
  EXPECT_EQ(text, "");
  EXPECT_LT(took, 1500ms);
  took = Timed([&] { text = CopyUntilValue(); });
  EXPECT_EQ(text, "");
  EXPECT_LT(took, 1500ms);  // the first unanswered read ends the capture
  std::printf("frozen owner: GetText and CopyUntilValue return; the capture took %lld ms\n",
              static_cast<long long>(took.count()));

  // Late answers of the frozen owner must not be taken for answers to later reads.
  XclipSet("after the freeze");
  EXPECT_EQ(clipboard.GetText(), "after the freeze");
}

TEST_F(RealClipboard, AnOwnerFloodingTheReaderWithEventsDoesNotHoldIt) {
  input_testing::XClient hostile;
  Display* d = hostile.display();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);
  std::atomic<bool> stop{false};
  // Our reader's window goes away when it gives up; changes to it then fail.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // Never answers the request; changes a property of the requestor's window instead,
  // as fast as it can, for up to ten seconds.
  std::thread flood([&] {
    const Atom junk = XInternAtom(d, "VESK_TEST_JUNK", False);
    const auto end = std::chrono::steady_clock::now() + 10s;
    Window requestor = 0;
    while (!stop && std::chrono::steady_clock::now() < end) {
      while (requestor == 0 && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionRequest) requestor = ev.xselectionrequest.requestor;
      }
      if (requestor == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      for (int i = 0; i < 512; ++i)
        XChangeProperty(d, requestor, junk, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("x"), 1);
      XFlush(d);
    }
  });
  std::string text = "unset";
  auto took = Timed([&] { text = clipboard.GetText(); });
  stop = true;
  flood.join();
  XSync(d, False);
  XSetErrorHandler(previous);
  EXPECT_EQ(text, "");
  EXPECT_LT(took, kFloodBound);
  std::printf("flooding owner: GetText returned after %lld ms\n",
              static_cast<long long>(took.count()));
}

TEST_F(RealClipboard, CapturesTheWordSelectedInAGtkWindowAndPutsTheEarlierTextBack) {
  XclipSet("earlier text");
  TextWindow window("alpha beta gamma\nsecond line\n");
  ASSERT_TRUE(window.ok());
  Sh("xdotool key --clearmodifiers ctrl+Home ctrl+Right ctrl+shift+Right");

  std::string got;
  auto took = Timed([&] { got = CopyUntilValue(); });
  EXPECT_EQ(got, " beta");
  EXPECT_EQ(XclipGet(), "earlier text");
  std::printf("capture of a selected word: %lld ms\n", static_cast<long long>(took.count()));

  // Nothing selected: nothing captured, the clipboard unchanged.
  Sh("xdotool key --clearmodifiers Right");
  took = Timed([&] { got = CopyUntilValue(); });
  EXPECT_EQ(got, "");
  EXPECT_EQ(XclipGet(), "earlier text");
  EXPECT_GE(took, 350ms);
}

TEST_F(RealClipboard, CapturesALargeGtkSelectionSentInPieces) {
  XclipSet("earlier text");
  // GTK hands out texts above 256 KiB incrementally.
  std::string text = Words(400'000);
  TextWindow window(text);
  ASSERT_TRUE(window.ok());
  Sh("xdotool key --clearmodifiers ctrl+a");
  std::string got = CopyUntilValue();
  EXPECT_TRUE(got == text) << got.size() << " bytes";
  EXPECT_EQ(XclipGet(), "earlier text");
}

}  // namespace
}  // namespace vesk::pasteboard
