// The screenshot overlay on a real X server: the user's drag, keys and clicks come
// from xdotool, the screen under it is a GTK text window.
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <future>
#include <thread>

#include "backend/pkg/ocr/ocr.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/pkg/screen/screen.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::screen {
namespace {

using namespace std::chrono_literals;
using watcher::testing::Geometry;
using watcher::testing::Sh;
using watcher::testing::TextWindow;
using watcher::testing::WaitUntil;

const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

// The screen's pixel at x, y as 0xRRGGBB.
unsigned long PixelAt(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  XCloseDisplay(d);
  return p;
}

// A selection running on a thread of its own, as the hotkey task runs it.
class Selection {
 public:
  Selection() {
    result_ = std::async(std::launch::async, [this] {
      return SelectRegion(stop_.get_token(), [this] { shown_ = true; });
    });
  }
  ~Selection() { stop_.request_stop(); }
  bool WaitShown() {
    return WaitUntil([this] { return shown_.load(); });
  }
  Result<std::optional<Shot>> Get() {
    if (result_.wait_for(15s) != std::future_status::ready) {
      stop_.request_stop();
      ADD_FAILURE() << "the overlay did not end";
    }
    return result_.get();
  }

 private:
  std::stop_source stop_;
  std::atomic<bool> shown_{false};
  std::future<Result<std::optional<Shot>>> result_;
};

void Drag(int x0, int y0, int x1, int y1) {
  Sh("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
     " mousedown 1 mousemove " + std::to_string((x0 + x1) / 2) + " " +
     std::to_string((y0 + y1) / 2) + " mousemove " + std::to_string(x1) + " " + std::to_string(y1));
}

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override { VESK_REQUIRE_DESKTOP(); }
};

TEST_F(Overlay, DragSelectsTheFrozenRegionShownBrightOnADimmedScreenAndItsTextIsRead) {
  // The first line is empty: the text view starts at the window's top edge.
  TextWindow window("\nFrozen screens hold text\nthat nobody can select");
  ASSERT_TRUE(window.ok());
  const Geometry g = window.geometry();
  const int x0 = g.x + 2, y0 = g.y + 2, x1 = g.x + 300, y1 = g.y + 80;
  const unsigned long outside = PixelAt(g.x + g.width - 10, g.y + g.height - 60);
  const unsigned long inside = PixelAt(x0 + 4, y0 + 4);

  Selection selection;
  ASSERT_TRUE(selection.WaitShown());
  Drag(x0, y0, x1, y1);
  // While the drag is on, the screen outside the box is dimmed and the box bright.
  EXPECT_TRUE(
      WaitUntil([&] { return PixelAt(g.x + g.width - 10, g.y + g.height - 60) != outside; }));
  const unsigned long dimmed = PixelAt(g.x + g.width - 10, g.y + g.height - 60);
  EXPECT_EQ(dimmed, (outside >> 1) & 0x7F7F7F);
  EXPECT_EQ(PixelAt(x0 + 4, y0 + 4), inside);
  Sh("xdotool mouseup 1");

  auto shot = selection.Get();
  ASSERT_TRUE(shot) << shot.err.message();
  ASSERT_TRUE(shot.value);
  EXPECT_EQ(shot.value->rect.x, x0);
  EXPECT_EQ(shot.value->rect.y, y0);
  EXPECT_EQ(shot.value->rect.width, x1 - x0);
  EXPECT_EQ(shot.value->rect.height, y1 - y0);
  ASSERT_EQ(shot.value->image.width, x1 - x0);
  // The capture is the screen as it was, not the overlay: its pixel is the bright one.
  const std::uint8_t* px = &shot.value->image.rgba[(4 * shot.value->image.width + 4) * 4];
  EXPECT_EQ((static_cast<unsigned long>(px[0]) << 16) | (px[1] << 8) | px[2], inside);
  // The overlay is gone.
  EXPECT_TRUE(
      WaitUntil([&] { return PixelAt(g.x + g.width - 10, g.y + g.height - 60) == outside; }));

  auto text = ocr::Shared().Recognize(shot.value->image, "auto");
  ASSERT_TRUE(text) << text.err.message();
  // The text cursor may be read as a bar after it.
  EXPECT_EQ(text.value.find("Frozen screens hold text that nobody can select"), 0u) << text.value;
}

TEST_F(Overlay, EscAndRightClickCancelATinyBoxIsNoSelection) {
  struct {
    const char* name;
    std::string end;  // xdotool commands ending the selection
    bool selected;
  } cases[] = {
      {"escape", "key Escape", false},
      {"right click", "click 3", false},
      // A 3-pixel box: mouse-up and Enter leave the overlay up, a real drag then selects.
      {"tiny box",
       "mousemove 203 203 mouseup 1 key Return mousemove 200 200 mousedown 1 "
       "mousemove 260 240 mouseup 1",
       true},
  };
  for (const auto& c : cases) {
    Sh("xdotool mousemove 200 200");
    Selection selection;
    ASSERT_TRUE(selection.WaitShown()) << c.name;
    Sh("xdotool mousemove 200 200 mousedown 1 mousemove 210 210 " + c.end);
    auto shot = selection.Get();
    ASSERT_TRUE(shot) << c.name << ": " << shot.err.message();
    EXPECT_EQ(shot.value.has_value(), c.selected) << c.name;
    if (c.selected) {
      EXPECT_EQ(shot.value->rect.width, 60) << c.name;
      EXPECT_EQ(shot.value->rect.height, 40) << c.name;
    }
    Sh("xdotool mouseup 1");
  }
}

TEST_F(Overlay, StopEndsTheOverlay) {
  std::stop_source stop;
  std::atomic<bool> shown{false};
  auto result = std::async(std::launch::async,
                           [&] { return SelectRegion(stop.get_token(), [&] { shown = true; }); });
  ASSERT_TRUE(WaitUntil([&] { return shown.load(); }));
  stop.request_stop();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto shot = result.get();
  EXPECT_TRUE(shot);
  EXPECT_FALSE(shot.value);
}

TEST_F(Overlay, ImageOnTheClipboardIsOfferedAsPng) {
  ocr::Image image;
  image.width = 20;
  image.height = 10;
  image.rgba.assign(20 * 10 * 4, 200);
  auto png = ocr::EncodePng(image);
  ASSERT_TRUE(png) << png.err.message();
  ASSERT_TRUE(pasteboard::Native().SetImage(png.value).ok());
  const std::string targets = Sh("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_EQ(Sh("xclip -selection clipboard -t image/png -o | wc -c"),
            std::to_string(png.value.size()));
  EXPECT_EQ(Sh("xclip -selection clipboard -t image/png -o | head -c 4 | tail -c 3"), "PNG");
}

}  // namespace
}  // namespace vesk::screen
