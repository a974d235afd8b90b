// The cursor snapshot and the I-beam test over a real GTK text window and the root.
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

#include "backend/utils/cursor/cursor.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::cursor {
namespace {

using watcher::testing::FindTextArea;
using watcher::testing::MoveMouse;
using watcher::testing::TextWindow;

const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

// The name the server holds for the current cursor image ("" when it has none).
std::string CurrentCursorName() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "?";
  std::string name = "?";
  if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
    name = image->name ? image->name : "";
    XFree(image);
  }
  XCloseDisplay(d);
  return name;
}

void ExpectIBeamOverTextOnly(TextWindow& window) {
  auto source = NewNative();
  auto isText = [&] {
    const auto info = source->GetCursorInfo();
    return info && source->IsIBeam(info.value.Hwnd);
  };
  const auto [x, y] = FindTextArea(window.geometry(), isText);
  ASSERT_GE(x, 0) << "no I-beam anywhere over the text window";

  MoveMouse(x + 20, y + 8);
  const auto text = source->GetCursorInfo();
  ASSERT_TRUE(text) << text.err.message();
  EXPECT_EQ(text.value.Point.X, x + 20);
  EXPECT_EQ(text.value.Point.Y, y + 8);
  EXPECT_EQ(text.value.Flags, 1);
  EXPECT_TRUE(source->IsIBeam(text.value.Hwnd));
  // Same image, same handle: the verdict sticks to it.
  MoveMouse(x + 30, y + 8);
  const auto again = source->GetCursorInfo();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value.Hwnd, text.value.Hwnd);

  MoveMouse(1250, 1000);
  const auto root = source->GetCursorInfo();
  ASSERT_TRUE(root);
  EXPECT_NE(root.value.Hwnd, text.value.Hwnd);
  EXPECT_FALSE(source->IsIBeam(root.value.Hwnd));
  EXPECT_EQ(root.value.Point.X, 1250);
}

TEST(CursorX11, ThemedTextCursorIsTheIBeam) {
  VESK_REQUIRE_DESKTOP();
  TextWindow window("alpha beta gamma\nsecond line\n");
  ASSERT_TRUE(window.ok());
  ExpectIBeamOverTextOnly(window);
}

// Without a cursor theme the toolkit falls back to the core font cursor, which
// carries no name: only its image tells.
TEST(CursorX11, CoreIBeamIsKnownByItsImage) {
  VESK_REQUIRE_DESKTOP();
  TextWindow window("alpha beta gamma\nsecond line\n",
                    {"XCURSOR_PATH=/nonexistent", "XCURSOR_THEME=none"});
  ASSERT_TRUE(window.ok());
  ExpectIBeamOverTextOnly(window);
  // Check that the path under test was the image one.
  auto source = NewNative();
  auto isText = [&] {
    const auto info = source->GetCursorInfo();
    return info && source->IsIBeam(info.value.Hwnd);
  };
  const auto [x, y] = FindTextArea(window.geometry(), isText);
  ASSERT_GE(x, 0);
  const std::string name = CurrentCursorName();
  EXPECT_NE(name, "text");
  EXPECT_NE(name, "xterm");
  EXPECT_NE(name, "ibeam");
}

}  // namespace
}  // namespace vesk::cursor
