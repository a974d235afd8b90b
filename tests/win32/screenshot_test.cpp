// Screenshot translation in the Windows build under Wine: the region overlay driven
// by synthetic input in the Wine desktop, the rendered cases read through the built
// recogniser module, image files through the Imaging Component, the hotkey actions
// end to end and vesk-translator.exe --ocr.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/pkg/ocr/ocr.h"
#include "backend/pkg/screen/screen.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"
#include "ocr/support/cases.h"
#include "win32/support/program.h"  // winsock2.h before windows.h
#include "win32/support/win32_support.h"

namespace vesk::testwin {
namespace {

namespace fs = std::filesystem;
using ocr::Image;

// Debian's language packs of the build machine, seen through Wine's Z: drive.
const std::string kTessData = "Z:/usr/share/tesseract-ocr/5/tessdata";

// Wine maps Z: to the root of the Unix file system, so the absolute source directory, pasted in as
// a string literal, becomes a Windows path by prefixing the drive.
std::string Fixture(const std::string& name) {
  return "Z:" VESK_SOURCE_DIR_LITERAL "/tests/ocr/fixtures/" + name;
}

// Reports a failed read with EXPECT because ASSERT needs a function returning void. The test then
// goes on with whatever the failed result holds, so the first message logged is the one to read.
Image ReadFixture(const std::string& name) {
  auto image = ocr::ReadImageFile(Fixture(name));
  EXPECT_TRUE(image) << image.err.message();
  return image.value;
}

// A scratch directory removed with its owner. The name depends on the process id alone, so two
// objects alive at once in this process would share one directory and the first to go would delete
// it for both.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("vesk-ocr-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a failure instead of throwing, which in a destructor would
    // end the process, for example when a file in the directory is still open.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Win32Recognition, RenderedCasesWithinEditDistance) {
  // One engine serves all the cases, since the load count checked at the end is kept per engine.
  ocr::Recognizer engine(kTessData);
  for (const auto& c : test::kRecognitionCases) {
    const Image image = ReadFixture(c.fixture);
    auto got = engine.Recognize(image, c.lang);
    ASSERT_TRUE(got) << c.fixture << ": " << got.err.message();
    EXPECT_LE(test::EditDistance(got.value, c.want), test::Allowed(c.want))
        << "got: " << got.value << "\nwant: " << c.want;
  }
  // One load per language set; the repeated sets were reused.
  EXPECT_EQ(engine.Loads(), 2);
}

TEST(Win32Recognition, NoTextAndAMissingPack) {
  ocr::Recognizer engine(kTessData);
  Image blank;
  blank.width = 300;
  blank.height = 80;
  // 300 × 80 pixels of four bytes make 96000 bytes, all 255: opaque white with nothing to read.
  blank.rgba.assign(300 * 80 * 4, 255);
  auto got = engine.Recognize(blank, "en");
  EXPECT_EQ(got.err.message(), "未识别到文字");

  // An existing but empty directory stands for an installation without language packs. The error
  // has to name both the pack and the file it looked for, and the failed attempt must not count as
  // a load.
  TempDir empty;
  ocr::Recognizer without(empty.path.string());
  got = without.Recognize(ReadFixture("english.png"), "auto");
  ASSERT_FALSE(got);
  EXPECT_NE(got.err.message().find("缺少文字识别语言包 chi_sim"), std::string::npos)
      << got.err.message();
  EXPECT_NE(got.err.message().find("chi_sim.traineddata"), std::string::npos) << got.err.message();
  EXPECT_EQ(without.Loads(), 0);
}

TEST(Win32ImageFile, JpegAndThePngOfAnImage) {
  auto jpeg = ocr::ReadImageFile(Fixture("english.jpg"));
  ASSERT_TRUE(jpeg) << jpeg.err.message();
  ocr::Recognizer engine(kTessData);
  auto got = engine.Recognize(jpeg.value, "en");
  ASSERT_TRUE(got) << got.err.message();
  const std::string want = test::kRecognitionCases[0].want;
  EXPECT_LE(test::EditDistance(got.value, want), test::Allowed(want)) << got.value;

  // What the screen action puts on the clipboard reads back as the same pixels,
  // transparency composed on white.
  Image image;
  image.width = 3;
  image.height = 2;
  // Six pixels in two rows of three. The fifth, at byte offset 4 × 4 = 16, has alpha 0; the others
  // are opaque and must come back unchanged.
  image.rgba = {255, 0,  0,  255, 0, 255, 0, 255, 0,   0,   255, 255,
                10,  20, 30, 255, 0, 0,   0, 0,   200, 100, 50,  255};
  auto png = ocr::EncodePng(image);
  ASSERT_TRUE(png) << png.err.message();
  TempDir dir;
  const fs::path file = dir.path / "shot.png";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(file, std::ios::binary) << png.value;
  auto back = ocr::ReadImageFile(file.string());
  ASSERT_TRUE(back) << back.err.message();
  std::vector<std::uint8_t> want_pixels = image.rgba;
  // Bytes 16 to 19 are the transparent pixel: black with alpha 0 composed on white becomes opaque
  // white.
  want_pixels[16] = want_pixels[17] = want_pixels[18] = want_pixels[19] = 255;
  EXPECT_EQ(back.value.width, 3);
  EXPECT_EQ(back.value.height, 2);
  EXPECT_EQ(back.value.rgba, want_pixels);
}

TEST(Win32ImageFile, MissingUnsupportedAndOversizedFilesAreErrors) {
  TempDir dir;
  auto got = ocr::ReadImageFile((dir.path / "absent.png").string());
  EXPECT_NE(got.err.message().find("absent.png"), std::string::npos) << got.err.message();

  const fs::path text = dir.path / "notes.png";
  std::ofstream(text) << "not an image at all";
  got = ocr::ReadImageFile(text.string());
  EXPECT_NE(got.err.message().find("PNG"), std::string::npos) << got.err.message();

  const fs::path bomb = dir.path / "bomb.png";
  // At four bytes a pixel, 23000 × 23000 would take 2,116,000,000 bytes. The expected error quotes
  // the dimensions, so they have to be known when the file is refused.
  std::ofstream(bomb, std::ios::binary) << test::PngDeclaring(23000, 23000);
  got = ocr::ReadImageFile(bomb.string());
  EXPECT_NE(got.err.message().find("图片太大（23000×23000 像素）"), std::string::npos)
      << got.err.message();
}

// A topmost window showing an image 1:1, on a thread of its own (the overlay and
// its captures need it painted while the test waits).
class Picture {
 public:
  // Windows delivers a window's messages to the thread that created it, so creation and message
  // loop share the new thread. The constructor blocks on the future until the handle exists, which
  // also keeps the captured reference to the local promise valid until it is set.
  Picture(const Image& image, int x, int y) : image_(image) {
    std::promise<HWND> made;
    thread_ = std::thread([this, x, y, &made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"VeskTestPicture";
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrow));
      // Each test of the fixture builds a Picture, so later registrations in the same process fail
      // because the class exists. The result is ignored and the class from the first one is used.
      RegisterClassW(&wc);
      RECT r{0, 0, image_.width, image_.height};
      // A WS_POPUP window without border styles has no frame: its window rectangle equals its
      // client area, and image pixel (x, y) lies at Rect().left + x, Rect().top + y. The last
      // argument reaches Proc in WM_NCCREATE.
      HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"picture", WS_POPUP, x, y,
                                  r.right, r.bottom, nullptr, nullptr, wc.hInstance, this);
      ShowWindow(hwnd, SW_SHOW);
      // Sends WM_PAINT straight to Proc instead of waiting for the loop, so the picture has been
      // drawn once before the handle is given out.
      UpdateWindow(hwnd);
      SetForegroundWindow(hwnd);
      made.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    hwnd_ = made.get_future().get();
  }
  ~Picture() {
    // DestroyWindow works only on the window's own thread, so the close is posted. Proc then
    // destroys the window, WM_DESTROY posts the quit message, GetMessageW returns 0 and the join
    // can finish.
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  RECT Rect() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return r;
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Stores the object before painting can be asked for. The message still goes on to
    // DefWindowProcW, whose nonzero answer lets creation continue. Messages sent earlier find a
    // null pointer, hence the check on self below.
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<Picture*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_PAINT && self) {
      PAINTSTRUCT ps;
      // BeginPaint also validates the update region; without it Windows would keep generating
      // WM_PAINT.
      HDC dc = BeginPaint(hwnd, &ps);
      self->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  void Paint(HDC dc) {
    std::vector<std::uint8_t> bgra(image_.rgba);
    // GDI expects 32-bit pixels as blue, green, red, while the image holds red first. The swap is
    // done on a copy because Painted and the tests compare against RGBA order.
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image_.width;
    // A negative height marks the rows as top-down, matching the image; a positive one would show
    // it upside down.
    info.bmiHeader.biHeight = -image_.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, image_.width, image_.height, 0, 0, 0, image_.height, bgra.data(),
                      &info, DIB_RGB_COLORS);
  }

  Image image_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

// Sends one mouse event. The coordinates count only with MOUSEEVENTF_MOVE; a plain button event
// acts wherever the pointer is.
void Mouse(DWORD flags, int x = 0, int y = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_MOVE) {
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Absolute input spans the virtual desktop in 65536 steps, here rounded to the nearest. With a
    // width of 1920 and origin 0, x = 62 gives (4063232 + 960) / 1920 = 2116, which maps back to
    // about 61.99, so the pointer may land a pixel off. The 64-bit factor prevents overflow for
    // offsets of 32768 and more.
    in.mi.dx = static_cast<LONG>(((x - vx) * 65536LL + vw / 2) / vw);
    in.mi.dy = static_cast<LONG>(((y - vy) * 65536LL + vh / 2) / vh);
    in.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  }
  SendInput(1, &in, sizeof(in));
}

// Moves the pointer and answers where it landed.
POINT MoveTo(int x, int y) {
  Mouse(MOUSEEVENTF_MOVE, x, y);
  POINT p{};
  // Accepts one pixel of rounding on each axis. A timeout is not reported here; the caller gets
  // the last position read.
  PumpUntil([&] { return GetCursorPos(&p) && std::abs(p.x - x) <= 1 && std::abs(p.y - y) <= 1; },
            2000);
  return p;
}

// A button pressed or let go at (x, y): the event carries its own position.
POINT ButtonAt(DWORD button, int x, int y) {
  // Move and button travel in a single event, so the press cannot be handled before the move.
  // Callers that need exact edges use the returned point, not the requested one.
  Mouse(MOUSEEVENTF_MOVE | button, x, y);
  POINT p{};
  GetCursorPos(&p);
  return p;
}

void Key(WORD vk) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  // Both events go in one call, so no other input can slip between press and release.
  SendInput(2, in, sizeof(INPUT));
}

COLORREF ScreenPixel(int x, int y) {
  HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

// A selection on a thread of its own, as the hotkey actions run it.
struct Selection {
  // The member order matters: the future is declared last and so destroyed first, and a future
  // from std::async waits for its task. The stop source and the promise the task uses therefore
  // outlive it.
  std::stop_source stop;
  std::promise<void> shownPromise;
  std::future<Result<std::optional<screen::Shot>>> result;
  Selection() {
    result = std::async(std::launch::async, [this] {
      return screen::SelectRegion(stop.get_token(), [this] { shownPromise.set_value(); });
    });
  }
  // Up, and in front with the keyboard.
  bool Shown() {
    // Call this once per Selection, since a promise gives out its future a single time. Being
    // shown is not enough: keys go to the foreground window, so the wait goes on until the overlay
    // is in front.
    if (shownPromise.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return false;
    return PumpUntil(
        [] {
          HWND overlay = FindWindowW(L"VeskScreenshotOverlay", nullptr);
          return overlay != nullptr && GetForegroundWindow() == overlay;
        },
        5000);
  }
  // Also for a single call, as get() empties the future. After ten seconds a failure is recorded
  // and the stop token asks the overlay to close, so that the task can end.
  Result<std::optional<screen::Shot>> Get() {
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      stop.request_stop();
      ADD_FAILURE() << "the overlay did not close";
      result.wait();
    }
    return result.get();
  }
};

class Win32Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = ReadFixture("english.png");
    picture_ = std::make_unique<Picture>(image_, 60, 80);
    at_ = picture_->Rect();
    // Puts the pointer on the picture, so that the monitor under the pointer is the one showing
    // it.
    MoveTo(at_.left + 2, at_.top + 2);
    // The picture is on the screen before anything captures it.
    ASSERT_TRUE(PumpUntil(
        [&] { return ScreenPixel(at_.left + 1, at_.top + 1) == RGB(255, 255, 255); }, 5000));
  }

  // The fixture's pixel at (x, y) as the screen shows it.
  COLORREF Painted(int x, int y) const {
    // Rows are stored top to bottom, four bytes a pixel: in an image 300 wide, (20, 20) starts at
    // (20 × 300 + 20) × 4 = 24080.
    const std::uint8_t* p = &image_.rgba[(static_cast<std::size_t>(y) * image_.width + x) * 4];
    return RGB(p[0], p[1], p[2]);
  }

  Image image_;
  std::unique_ptr<Picture> picture_;
  RECT at_{};
};

TEST_F(Win32Overlay, ADragSelectsTheFrozenPixelsUnderTheBox) {
  Selection sel;
  ASSERT_TRUE(sel.Shown());
  // Topmost and layered over the pointer's monitor, showing the capture dimmed.
  HWND overlay = FindWindowW(L"VeskScreenshotOverlay", nullptr);
  ASSERT_NE(overlay, nullptr);
  const LONG_PTR ex = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  MONITORINFO mon{};
  mon.cbSize = sizeof(mon);
  GetMonitorInfoW(MonitorFromPoint({at_.left, at_.top}, MONITOR_DEFAULTTONEAREST), &mon);
  RECT placed{};
  GetWindowRect(overlay, &placed);
  EXPECT_TRUE(EqualRect(&placed, &mon.rcMonitor));
  // Dimming halves each channel: the white corner, 255, appears as 127.
  EXPECT_TRUE(
      PumpUntil([&] { return ScreenPixel(at_.left + 1, at_.top + 1) == RGB(127, 127, 127); }, 5000))
      << std::hex << ScreenPixel(at_.left + 1, at_.top + 1);

  const POINT a = ButtonAt(MOUSEEVENTF_LEFTDOWN, at_.left + 4, at_.top + 3);
  MoveTo(at_.left + 100, at_.top + 40);
  // While dragging the box shows the capture bright, outside it stays dimmed.
  EXPECT_TRUE(
      PumpUntil([&] { return ScreenPixel(at_.left + 20, at_.top + 20) == Painted(20, 20); }, 5000));
  // The box starts 4 pixels in from the left, so column 1 stays outside it however far the drag
  // goes.
  EXPECT_EQ(ScreenPixel(at_.left + 1, at_.top + 60), RGB(127, 127, 127));
  const POINT b = ButtonAt(MOUSEEVENTF_LEFTUP, at_.right - 3, at_.bottom - 5);

  auto got = sel.Get();
  ASSERT_TRUE(got) << got.err.message();
  ASSERT_TRUE(got.value.has_value());
  const screen::Shot& shot = *got.value;
  EXPECT_EQ(shot.rect.x, a.x);
  EXPECT_EQ(shot.rect.y, a.y);
  // The release point is exclusive: a drag from column 4 to column 100 would select columns 4 to
  // 99, 96 in all.
  EXPECT_EQ(shot.rect.width, b.x - a.x);
  EXPECT_EQ(shot.rect.height, b.y - a.y);
  ASSERT_EQ(shot.image.width, shot.rect.width);
  ASSERT_EQ(shot.image.height, shot.rect.height);
  bool same = true;
  for (int y = 0; y < shot.image.height && same; ++y)
    for (int x = 0; x < shot.image.width && same; ++x) {
      const std::uint8_t* p =
          &shot.image.rgba[(static_cast<std::size_t>(y) * shot.image.width + x) * 4];
      // Subtracting the window's corner turns screen positions into image positions. Alpha is not
      // compared, and the first difference ends both loops.
      same = RGB(p[0], p[1], p[2]) == Painted(a.x - at_.left + x, a.y - at_.top + y);
    }
  EXPECT_TRUE(same) << "the selection's pixels are not the picture's";
  EXPECT_EQ(FindWindowW(L"VeskScreenshotOverlay", nullptr), nullptr);
}

TEST_F(Win32Overlay, EnterAcceptsTheBoxAndEverythingElseCancels) {
  struct {
    const char* name;
    std::function<void(const RECT&)> act;
    bool selects;
  } cases[] = {
      {"Enter during a drag",
       [this](const RECT& r) {
         // The drag runs from (10, 10) to (60, 30) with the button still down at Enter, which
         // gives the 50 × 20 box checked below. Point (12, 12) lies inside it.
         ButtonAt(MOUSEEVENTF_LEFTDOWN, r.left + 10, r.top + 10);
         MoveTo(r.left + 60, r.top + 30);
         // Once the box is shown bright.
         EXPECT_TRUE(PumpUntil(
             [&] { return ScreenPixel(r.left + 12, r.top + 12) == Painted(12, 12); }, 5000));
         Key(VK_RETURN);
       },
       true},
      {"Esc", [](const RECT&) { Key(VK_ESCAPE); }, false},
      {"right click",
       [](const RECT&) {
         // No position is given, so the click falls where the pointer already rests.
         Mouse(MOUSEEVENTF_RIGHTDOWN);
         Mouse(MOUSEEVENTF_RIGHTUP);
       },
       false},
      // A click and a box under 8 pixels leave the overlay up; Enter takes neither.
      {"click, small box, Enter, then Esc",
       [](const RECT& r) {
         ButtonAt(MOUSEEVENTF_LEFTDOWN, r.left + 10, r.top + 10);
         ButtonAt(MOUSEEVENTF_LEFTUP, r.left + 10, r.top + 10);
         ButtonAt(MOUSEEVENTF_LEFTDOWN, r.left + 10, r.top + 10);
         // This box is 5 wide and 20 high: one side under 8 pixels is enough for it to be refused.
         ButtonAt(MOUSEEVENTF_LEFTUP, r.left + 15, r.top + 30);
         Key(VK_RETURN);
         // Leaves time for an overlay that wrongly accepted Enter to close, so the check that it
         // is still up means something.
         Pump(300);
         EXPECT_NE(FindWindowW(L"VeskScreenshotOverlay", nullptr), nullptr);
         Key(VK_ESCAPE);
       },
       false},
  };
  for (const auto& c : cases) {
    Selection sel;
    ASSERT_TRUE(sel.Shown()) << c.name;
    SCOPED_TRACE(c.name);
    c.act(at_);
    auto got = sel.Get();
    // The Enter case ends with the left button held; letting it go here keeps the next case from
    // starting in a drag.
    Mouse(MOUSEEVENTF_LEFTUP);
    // Cancelling is a success without a shot, not an error, so the two are checked separately.
    ASSERT_TRUE(got) << c.name << ": " << got.err.message();
    EXPECT_EQ(got.value.has_value(), c.selects) << c.name;
    if (got.value) {
      EXPECT_EQ(got.value->rect.width, 50) << c.name;
      EXPECT_EQ(got.value->rect.height, 20) << c.name;
    }
    EXPECT_EQ(FindWindowW(L"VeskScreenshotOverlay", nullptr), nullptr) << c.name;
  }
}

TEST_F(Win32Overlay, TheActionsStopClosesIt) {
  Selection sel;
  ASSERT_TRUE(sel.Shown());
  // With no input sent, the stop token alone must end the selection, and the outcome looks like a
  // cancel: success without a value.
  sel.stop.request_stop();
  auto got = sel.Get();
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_FALSE(got.value.has_value());
}

// Records what the actions tell the interface. The lock covers calls from other threads, and the
// test takes it too before reading; the window and dialog queries give fixed neutral answers.
struct Page final : Shell {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int shows = 0;
  void Emit(const std::string& name, const nlohmann::json& args) override {
    std::lock_guard lock(mu);
    events.emplace_back(name, args);
  }
  void ShowWindow() override {
    std::lock_guard lock(mu);
    ++shows;
  }
  std::pair<int, int> WindowSize() override { return {0, 0}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
};

// The PNG on the clipboard, empty without one.
std::string ClipboardPng() {
  std::string png;
  if (!OpenClipboard(nullptr)) return png;
  // Registering a name that already exists returns the same format number, so this finds data
  // stored under "PNG" by whoever registered it. The handle stays the clipboard's: it is unlocked
  // but not freed.
  if (HANDLE data = GetClipboardData(RegisterClipboardFormatW(L"PNG"))) {
    if (const void* bytes = GlobalLock(data)) {
      // GlobalSize gives the size of the allocation, which can exceed what was asked for, so bytes
      // may follow the picture's end.
      png.assign(static_cast<const char*>(bytes), GlobalSize(data));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return png;
}

// The hotkeys' way: select the picture on the screen, then read or translate it,
// or copy it.
TEST_F(Win32Overlay, TheHotkeyActionsReadTheSelection) {
  SetEnvironmentVariableA("TESSDATA_PREFIX", kTessData.c_str());
  // getenv reads the C runtime's own copy of the environment, which SetEnvironmentVariableA does
  // not update; this call does.
  _putenv_s("TESSDATA_PREFIX", kTessData.c_str());
  const std::string want = test::kRecognitionCases[0].want;
  for (const char* name : {"ocr", "ocrTranslate", "screen"}) {
    Page page;
    std::vector<std::string> translated;
    services::HotkeyActions actions(page, [&](const std::string&, const std::string& text,
                                              const std::string&) { translated.push_back(text); });
    std::promise<void> up;
    // Screenshot runs on the test's thread and its results are checked right after it, so the
    // dragging has to come from a second thread that waits for the overlay.
    std::thread user([&] {
      ASSERT_TRUE(PumpUntil(
          [] { return FindWindowW(L"VeskScreenshotOverlay", nullptr) != nullptr; }, 10000));
      Pump(200);
      ButtonAt(MOUSEEVENTF_LEFTDOWN, at_.left + 1, at_.top + 1);
      MoveTo(at_.right - 2, at_.bottom - 2);
      ButtonAt(MOUSEEVENTF_LEFTUP, at_.right - 1, at_.bottom - 1);
    });
    actions.Screenshot(name, {});
    user.join();
    std::lock_guard lock(page.mu);
    if (std::string(name) == "ocr") {
      ASSERT_EQ(page.events.size(), 1u) << page.events.size();
      EXPECT_EQ(page.events[0].first, "ocrText");
      const std::string text = page.events[0].second[0].get<std::string>();
      EXPECT_LE(test::EditDistance(text, want), test::Allowed(want)) << text;
      EXPECT_TRUE(translated.empty());
    } else if (std::string(name) == "ocrTranslate") {
      ASSERT_EQ(translated.size(), 1u);
      EXPECT_LE(test::EditDistance(translated[0], want), test::Allowed(want)) << translated[0];
    } else {
      ASSERT_EQ(page.events.size(), 1u);
      EXPECT_EQ(page.events[0].second, nlohmann::json::array({"截图已复制"}));
      TempDir dir;
      const fs::path file = dir.path / "copied.png";
      std::ofstream(file, std::ios::binary) << ClipboardPng();
      auto copied = ocr::ReadImageFile(file.string());
      ASSERT_TRUE(copied) << copied.err.message();
      // The drag ran from left + 1 to right - 1, and (right - 1) - (left + 1) is the picture's
      // width less 2; the height follows in the same way.
      EXPECT_EQ(copied.value.width, at_.right - at_.left - 2);
      EXPECT_EQ(copied.value.height, at_.bottom - at_.top - 2);
    }
  }
}

// vesk-translator.exe --ocr FILE prints the text, as on Linux.
TEST(Win32OcrCommand, PrintsTheTextOfAnImageFile) {
  TempDir dir;
  // The child process gets a profile directory inside the scratch one, which keeps its files apart
  // from the real user's and removes them with the test.
  fs::create_directories(dir.path / "home");
  const std::map<std::string, std::string> env{{"USERPROFILE", (dir.path / "home").string()},
                                               {"TESSDATA_PREFIX", kTessData}};
  for (const auto& c : {test::kRecognitionCases[0], test::kRecognitionCases[2]}) {
    Program p(dir.path, L"--ocr " + win32::Wide(Fixture(c.fixture)), env);
    ASSERT_TRUE(p.started());
    Finished f = p.Wait();
    EXPECT_EQ(f.status, 0u) << f.err;
    EXPECT_EQ(f.err.find("LEAK"), std::string::npos) << f.err;
    // The program ends its output with a line break, possibly \r\n, which would otherwise count
    // towards the edit distance.
    std::string out = f.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_LE(test::EditDistance(out, c.want), test::Allowed(c.want)) << out;
  }
  // A file that cannot be read must give exit status 1 and name the file on the error stream.
  Program missing(dir.path, L"--ocr Z:\\absent.png", env);
  Finished f = missing.Wait();
  EXPECT_EQ(f.status, 1u);
  EXPECT_NE(f.err.find("absent.png"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace vesk::testwin
