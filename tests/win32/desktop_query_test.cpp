// The selection watcher's queries under the real user32: the left button's
// key-state word, the cursor snapshot with the I-beam test, and the application
// behind a window.
#include <gtest/gtest.h>
#include <windows.h>

#include "backend/utils/cursor/cursor.h"
#include "backend/utils/mouse/mouse.h"
#include "backend/utils/soft/soft.h"
#include "win32/support/win32_support.h"

namespace {

using vesk::testwin::FrontWindow;
using vesk::testwin::Pump;

void MouseButton(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

POINT Centre(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Wine 8 keeps each thread's key state apart and moves it only with the input
// that thread takes from its queue, while Windows brings a thread that takes no
// input (the poller's) up to date with the desktop on each query. So here the
// word is read on the thread that receives the clicks.
TEST(Win32Watcher, LeftButtonWordIsNegativeWhileDownAndFlipsItsLowBitPerPress) {
  HWND window = FrontWindow(vesk::testwin::kArrow);
  ASSERT_NE(window, nullptr);
  const POINT c = Centre(window);
  SetCursorPos(c.x, c.y);
  Pump(100);

  auto source = vesk::mouse::NewNative();
  const std::int16_t idle = source->LeftButton();
  EXPECT_GE(idle, 0);

  MouseButton(MOUSEEVENTF_LEFTDOWN);
  Pump(100);
  const std::int16_t down = source->LeftButton();
  EXPECT_LT(down, 0);

  MouseButton(MOUSEEVENTF_LEFTUP);
  Pump(100);
  const std::int16_t up = source->LeftButton();
  EXPECT_GE(up, 0);
  // A whole click later the word differs from before it, so the poller sees a
  // click even when both transitions fall between two samples.
  EXPECT_NE(up & 1, idle & 1);

  vesk::mouse::Sampler sampler(*source);
  (void)sampler.Sample();
  MouseButton(MOUSEEVENTF_LEFTDOWN);
  MouseButton(MOUSEEVENTF_LEFTUP);
  Pump(100);
  auto event = sampler.Sample();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Key, "left");
  EXPECT_FALSE(event->Down);
  EXPECT_FALSE(sampler.Sample());
  DestroyWindow(window);
}

TEST(Win32Watcher, CursorSnapshotRecognisesTheSystemIBeam) {
  HCURSOR ibeam = LoadCursorA(nullptr, IDC_IBEAM);
  ICONINFO want{};
  ASSERT_TRUE(GetIconInfo(ibeam, &want));
  if (want.hbmMask) DeleteObject(want.hbmMask);
  if (want.hbmColor) DeleteObject(want.hbmColor);

  struct Case {
    WORD cursor;
    bool ibeam;
  };
  for (const Case& c : {Case{vesk::testwin::kIBeam, true}, Case{vesk::testwin::kArrow, false}}) {
    HWND window = FrontWindow(c.cursor);
    ASSERT_NE(window, nullptr);
    const POINT at = Centre(window);
    SetCursorPos(at.x, at.y);
    // The window shows its class cursor when told the pointer is over it.
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    Pump(100);

    auto source = vesk::cursor::NewNative();
    auto info = source->GetCursorInfo();
    ASSERT_TRUE(info) << info.err.message();
    EXPECT_EQ(info.value.Point.X, at.x);
    EXPECT_EQ(info.value.Point.Y, at.y);
    EXPECT_EQ(info.value.Flags, 1);
    EXPECT_EQ(source->IsIBeam(info.value.Hwnd), c.ibeam) << "I-beam expected: " << c.ibeam;
    if (c.ibeam) {
      EXPECT_EQ(info.value.Hwnd, reinterpret_cast<std::uintptr_t>(ibeam));
      EXPECT_EQ(info.value.XHotSpot, static_cast<int>(want.xHotspot));
      EXPECT_EQ(info.value.YHotSpot, static_cast<int>(want.yHotspot));
    }
    DestroyWindow(window);
  }
}

TEST(Win32Watcher, ForegroundApplicationIsNamedByProcessAndVersionInformation) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring selfPath = self;
  const std::string selfName =
      vesk::testwin::Utf8(selfPath.substr(selfPath.find_last_of(L"\\/") + 1));

  HWND window = FrontWindow(vesk::testwin::kArrow);
  ASSERT_NE(window, nullptr);
  auto source = vesk::soft::NewNative();
  vesk::soft::AppName own = source->Describe(0);
  EXPECT_EQ(own.name, selfName);
  // No version information: the file name stands in for the description.
  EXPECT_EQ(own.displayName, selfName);
  EXPECT_TRUE(own.own);
  EXPECT_EQ(vesk::soft::GetNameWithHwnd(0), selfName);
  DestroyWindow(window);

  auto helper = vesk::testwin::StartHelper(L"select", L"text");
  ASSERT_TRUE(helper);
  HWND other = helper->Window();
  ASSERT_NE(other, nullptr);
  vesk::soft::AppName app = source->Describe(reinterpret_cast<std::uintptr_t>(other));
  EXPECT_EQ(app.name, "win32_helper.exe");
  EXPECT_EQ(app.displayName, "Vesk 测试助手");
  EXPECT_FALSE(app.own);
  EXPECT_TRUE(app.Is("Vesk 测试助手"));
  // The helper brought itself to the front.
  EXPECT_EQ(source->Describe(0).name, "win32_helper.exe");
}

TEST(Win32Watcher, AWindowOfNoProcessHasNoNameAndLeavesDiagnosticLines) {
  auto source = vesk::soft::NewNative();
  testing::internal::CaptureStdout();
  vesk::soft::AppName app = source->Describe(0x7FFFFFF0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(app.Empty());
  EXPECT_NE(out.find("错误:"), std::string::npos) << out;
  EXPECT_NE(out.find("err:"), std::string::npos) << out;
}

}  // namespace
