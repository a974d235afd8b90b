// The application in front under X11 (openbox), over a real GTK window, the root
// and a window of this very process.
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <filesystem>

#include "backend/utils/soft/soft.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::soft {
namespace {

using watcher::testing::Sh;
using watcher::testing::TextWindow;
using watcher::testing::WaitUntil;

const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

TEST(SoftX11, TextWindowIsNamedByExecutableAndClass) {
  VESK_REQUIRE_DESKTOP();
  TextWindow window("some text\n");
  ASSERT_TRUE(window.ok());
  auto source = NewNative();
  AppName app;
  EXPECT_TRUE(WaitUntil([&] { return (app = source->Describe(0)).name == "zenity"; }))
      << "got '" << app.name << "'";
  EXPECT_EQ(app.displayName, "Zenity");
  EXPECT_FALSE(app.own);
  EXPECT_EQ(GetNameWithHwnd(0), "zenity");
  EXPECT_EQ(source->Describe(window.window()).name, "zenity");
}

TEST(SoftX11, RootHasNoApplication) {
  VESK_REQUIRE_DESKTOP();
  TextWindow window("some text\n");
  ASSERT_TRUE(window.ok());
  auto source = NewNative();
  ASSERT_TRUE(WaitUntil([&] { return source->Describe(0).name == "zenity"; }));
  // A click on the bare root takes the focus from every window.
  Sh("xdotool mousemove 1250 1000 click 1");
  AppName app;
  EXPECT_TRUE(WaitUntil([&] { return (app = source->Describe(0)).name.empty(); }))
      << "got '" << app.name << "'";
  EXPECT_TRUE(app.Empty()) << app.displayName;
}

// A toplevel of this process, with a child to start the walk from.
class OwnWindow {
 public:
  OwnWindow() {
    d_ = XOpenDisplay(nullptr);
    top_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 100, 200, 150, 0, 0, 0xFFFFFF);
    child_ = XCreateSimpleWindow(d_, top_, 10, 10, 50, 50, 0, 0, 0xEEEEEE);
    const long pid = getpid();
    XChangeProperty(d_, top_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("vesk"), const_cast<char*>("Vesk翻译")};
    XSetClassHint(d_, top_, &hint);
    XMapWindow(d_, child_);
    XMapWindow(d_, top_);
    XSync(d_, False);
  }
  ~OwnWindow() {
    XDestroyWindow(d_, top_);
    XCloseDisplay(d_);
  }
  Window top() const { return top_; }
  Window child() const { return child_; }

 private:
  Display* d_;
  Window top_, child_;
};

TEST(SoftX11, OwnWindowIsKnownByItsProcess) {
  VESK_REQUIRE_DESKTOP();
  OwnWindow own;
  Sh("xdotool windowactivate --sync " + std::to_string(own.top()) + " 2>/dev/null");
  auto source = NewNative();
  AppName app;
  ASSERT_TRUE(WaitUntil([&] { return (app = source->Describe(0)).own; }));
  EXPECT_EQ(app.name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(app.displayName, "Vesk翻译");
  // From an inner window the walk goes up to the one that names the process.
  const AppName inner = source->Describe(own.child());
  EXPECT_TRUE(inner.own);
  EXPECT_EQ(inner.name, app.name);
}

}  // namespace
}  // namespace vesk::soft
