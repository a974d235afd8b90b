/*
 * Freezes the whole virtual screen into a bitmap, shows one monitor's part of it dimmed in a
 * topmost window, and returns the pixels of the box the user drags there. Win32Selector runs the
 * steps in order on the calling thread: capture, build the overlay, pump messages until a result
 * or a stop, then crop from the frozen bitmap. Window messages change the drag corners, and each
 * change redraws a back buffer that WM_PAINT copies out. Three coordinate systems meet here:
 * screen pixels, which can be negative, offsets into the capture, and positions relative to the
 * monitor.
 */
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "backend/common/log.h"
#include "backend/pkg/screen/screen.h"

namespace vesk::screen {
namespace {

constexpr wchar_t kClass[] = L"VeskScreenshotOverlay";
// Posted by the actions' stop: the overlay closes as cancelled.
constexpr UINT kStopMessage = WM_APP + 1;
constexpr COLORREF kAccent = RGB(0x3B, 0x82, 0xF6);

// A 32-bit top-down DIB section selected into a memory DC of its own.
class Bitmap {
 public:
  Bitmap(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, which the row arithmetic in Dim and Crop
    // relies on.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (bitmap_) old_ = SelectObject(dc_, bitmap_);
  }
  ~Bitmap() {
    // A bitmap cannot be deleted while selected into a DC, so the DC's original one goes back
    // first.
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  bool ok() const { return bitmap_ != nullptr && bits_ != nullptr; }
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Blue, green, red, unused: one 32-bit word per pixel, rows without padding.
  std::uint32_t* pixels() const { return static_cast<std::uint32_t*>(bits_); }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

// The monitor's part of the capture at half brightness.
void Dim(const Bitmap& shot, const Rect& part, Bitmap& out) {
  for (int y = 0; y < part.height; ++y) {
    const std::uint32_t* src =
        shot.pixels() + static_cast<std::size_t>(part.y + y) * shot.width() + part.x;
    std::uint32_t* dst = out.pixels() + static_cast<std::size_t>(y) * out.width();
    // The shift halves all three channels at once, and the mask drops the bit each one leaks into
    // its lower neighbour: 0xFF8040 becomes 0x7FC020, then 0x7F4020.
    for (int x = 0; x < part.width; ++x) dst[x] = (src[x] >> 1) & 0x7F7F7F;
  }
}

// The region of the capture as RGBA.
ocr::Image Crop(const Bitmap& shot, const Rect& r) {
  ocr::Image out;
  out.width = r.width;
  out.height = r.height;
  out.rgba.resize(static_cast<std::size_t>(r.width) * r.height * 4);
  std::uint8_t* o = out.rgba.data();
  for (int y = 0; y < r.height; ++y) {
    // r is relative to the capture's top left corner, not to the screen, and must lie inside the
    // capture since nothing is clipped here. The fourth byte of a captured pixel carries no alpha,
    // so the result is written as opaque.
    const std::uint32_t* row =
        shot.pixels() + static_cast<std::size_t>(r.y + y) * shot.width() + r.x;
    for (int x = 0; x < r.width; ++x) {
      *o++ = static_cast<std::uint8_t>(row[x] >> 16);
      *o++ = static_cast<std::uint8_t>(row[x] >> 8);
      *o++ = static_cast<std::uint8_t>(row[x]);
      *o++ = 255;
    }
  }
  return out;
}

// The overlay window over one monitor; lives on the selecting thread.
class Overlay {
 public:
  // Keeps a reference to shot, which must outlive the overlay. The pointer arrives in screen
  // pixels and is stored relative to the monitor, like the mouse messages that later replace it.
  Overlay(const Bitmap& shot, const Rect& mon, const Rect& virt, POINT pointer)
      : shot_(shot),
        mon_(mon),
        virt_(virt),
        dim_(mon.width, mon.height),
        back_(mon.width, mon.height),
        px_(pointer.x - mon.x),
        py_(pointer.y - mon.y) {}
  ~Overlay() {
    // Destroying the window sends it messages that Proc routes to this object, so it happens here,
    // while the members still exist. DestroyWindow works only on the thread that created the
    // window.
    if (hwnd_) DestroyWindow(hwnd_);
    if (font_) DeleteObject(font_);
  }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  bool Build() {
    if (!dim_.ok() || !back_.ok()) return false;
    // The capture starts at the virtual screen's corner, not at 0,0: with virt_.x = -1920, a
    // monitor at x = 0 begins at capture column 1920.
    Dim(shot_, {mon_.x - virt_.x, mon_.y - virt_.y, mon_.width, mon_.height}, dim_);
    // A class name can be registered only once per process, so the static keeps the atom for later
    // overlays.
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32515));  // IDC_CROSS
      wc.lpszClassName = kClass;
      return RegisterClassExW(&wc);
    }();
    if (!atom) return false;
    // Layered and topmost, kept off the task bar and out of Alt+Tab.
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED, kClass,
                            L"Vesk screenshot", WS_POPUP, mon_.x, mon_.y, mon_.width, mon_.height,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) return false;
    // A layered window stays invisible until its attributes are set; alpha 255 makes it fully
    // opaque.
    SetLayeredWindowAttributes(hwnd_, 0, 255, LWA_ALPHA);
    const UINT dpi = GetDpiForWindow(hwnd_);
    // 13 points in pixels: 17 at 96 dpi, 26 at 144. The negative sign asks for character height
    // rather than cell height.
    font_ = CreateFontW(-MulDiv(13, dpi ? static_cast<int>(dpi) : 96, 72), 0, 0, 0, FW_BOLD, FALSE,
                        FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    // The back buffer is filled before the window shows, so the first WM_PAINT has a finished
    // picture to copy.
    Draw();
    ShowWindow(hwnd_, SW_SHOW);
    TakeKeyboard();
    UpdateWindow(hwnd_);
    return true;
  }

  HWND hwnd() const { return hwnd_; }

  // Esc and Enter reach the overlay only in the foreground. This thread has had no
  // input yet, so it joins the input of the window in front for the switch.
  void TakeKeyboard() {
    HWND front = GetForegroundWindow();
    const DWORD frontThread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    const DWORD self = GetCurrentThreadId();
    const bool joined =
        frontThread != 0 && frontThread != self && AttachThreadInput(self, frontThread, TRUE);
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
    SetFocus(hwnd_);
    if (joined) AttachThreadInput(self, frontThread, FALSE);
  }

  // Runs until accepted (the box), cancelled or stopped (nothing).
  std::optional<Rect> Run(const std::function<void()>& shown) {
    if (shown) shown();
    MSG msg;
    // The null window filter matters: the stop message is posted to the thread and belongs to no
    // window, so a filter on hwnd_ would miss it. WM_QUIT or an error also ends the loop, with
    // accepted_ still empty.
    while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kStopMessage) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return accepted_;
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // CreateWindowExW passes the overlay pointer through WM_NCCREATE. Messages that arrive earlier
    // find no pointer and get default handling. hwnd_ is not assigned until creation returns, so
    // Handle works with the handle it is given.
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<Overlay*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Overlay*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->Handle(hwnd, msg, wp, lp);
  }

  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The coordinates are signed 16-bit values: during a captured drag the pointer can be left of
    // this monitor, and 0xFFF6 must read as -10, not 65526.
    const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the window; without it WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd, &ps);
        BitBlt(dc, 0, 0, mon_.width, mon_.height, back_.dc(), 0, 0, SRCCOPY);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        // Claims the erase as done, since WM_PAINT covers the whole window; a background fill
        // would flicker.
        return 1;
      case WM_LBUTTONDOWN:
        dragging_ = true;
        // Capture keeps moves and the button release coming here even when the pointer leaves the
        // monitor.
        SetCapture(hwnd);
        x0_ = x1_ = x;
        y0_ = y1_ = y;
        Redraw();
        return 0;
      case WM_MOUSEMOVE:
        px_ = x;
        py_ = y;
        if (dragging_) {
          x1_ = x;
          y1_ = y;
        }
        Redraw();
        return 0;
      case WM_LBUTTONUP:
        if (dragging_) {
          // Cleared first because ReleaseCapture sends WM_CAPTURECHANGED back into this handler
          // before it returns.
          dragging_ = false;
          ReleaseCapture();
          x1_ = x;
          y1_ = y;
          if (Selected()) return Finish(Box());
          x0_ = x1_ = y0_ = y1_ = 0;  // a click or a tiny box: draw again
          Redraw();
        }
        return 0;
      case WM_RBUTTONDOWN:
        return Finish(std::nullopt);
      case WM_KEYDOWN:
        if (wp == VK_ESCAPE) return Finish(std::nullopt);
        // Mouse-up either accepts the box or clears it, so Enter matters during a drag, or after
        // one that lost its capture and left its corners in place.
        if (wp == VK_RETURN && Selected()) return Finish(Box());
        return 0;
      case WM_CAPTURECHANGED:
        dragging_ = false;
        return 0;
      case WM_CLOSE:
        // Not passed on to the default handling, which would destroy the window here; the
        // destructor does that.
        return Finish(std::nullopt);
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  // Only records the outcome. Run sees done_ once the current message has been dispatched, and the
  // 0 is that message's result.
  LRESULT Finish(std::optional<Rect> box) {
    accepted_ = box;
    done_ = true;
    return 0;
  }

  // Relative to the monitor. Clipping limits a drag that ended outside: a corner at x = -10 counts
  // as 0.
  Rect Box() const { return Span(x0_, y0_, x1_, y1_, {0, 0, mon_.width, mon_.height}); }
  bool Selected() const {
    const Rect b = Box();
    // Both sides must reach the minimum: 8 by 8 is accepted, 200 by 7 is not.
    return b.width >= kMinSide && b.height >= kMinSide;
  }

  void Redraw() {
    Draw();
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

  void Draw() {
    HDC dc = back_.dc();
    // Each frame starts from the dimmed picture, which wipes the previous box, label and guide
    // lines.
    BitBlt(dc, 0, 0, mon_.width, mon_.height, dim_.dc(), 0, 0, SRCCOPY);
    const Rect b = Box();
    if (b.width > 0 && b.height > 0) {
      // The bright pixels come from the untouched capture, so the box position is shifted from
      // monitor to capture coordinates.
      BitBlt(dc, b.x, b.y, b.width, b.height, shot_.dc(), mon_.x - virt_.x + b.x,
             mon_.y - virt_.y + b.y, SRCCOPY);
      HPEN pen = CreatePen(PS_SOLID, 2, kAccent);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      // Rectangle leaves out its right and bottom coordinates, so the lines run along b.x - 1 and
      // b.x + b.width, around the box. The null brush keeps the bright interior from being filled.
      Rectangle(dc, b.x - 1, b.y - 1, b.x + b.width + 1, b.y + b.height + 1);
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      const std::wstring label = std::to_wstring(b.width) + L" \u00D7 " + std::to_wstring(b.height);
      HGDIOBJ oldFont = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
      SIZE size{};
      GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
      const int pad = size.cy / 4 + 2;
      RECT tag{b.x, 0, b.x + size.cx + 2 * pad, size.cy + pad};
      // The label sits 6 pixels above the box if it fits, else inside its top edge. With text 16
      // high, pad is 6 and the tag 22: a box at y = 40 puts it at 12, one at y = 20 puts it at 24.
      const int ty = b.y - (size.cy + pad) - 6 >= 0 ? b.y - (size.cy + pad) - 6 : b.y + 4;
      OffsetRect(&tag, 0, ty);
      FillRect(dc, &tag, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      TextOutW(dc, tag.left + pad, tag.top + pad / 2, label.c_str(),
               static_cast<int>(label.size()));
      SelectObject(dc, oldFont);
    } else {
      // Guide lines through the pointer until a drag begins.
      HPEN pen = CreatePen(PS_DOT, 1, kAccent);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      SetBkMode(dc, TRANSPARENT);
      MoveToEx(dc, 0, py_, nullptr);
      LineTo(dc, mon_.width, py_);
      MoveToEx(dc, px_, 0, nullptr);
      LineTo(dc, px_, mon_.height);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
    }
    GdiFlush();
  }

  const Bitmap& shot_;
  Rect mon_, virt_;
  Bitmap dim_, back_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  int px_, py_;  // the pointer, for the guide lines
  bool dragging_ = false, done_ = false;
  int x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  std::optional<Rect> accepted_;
};

// Physical pixels for this thread while it selects, whatever the caller's setting:
// the capture, the monitor and the box must share one coordinate system.
class PhysicalPixels {
 public:
  PhysicalPixels()
      : old_(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
  ~PhysicalPixels() {
    // A null old_ means the switch failed, so there is nothing to restore.
    if (old_) SetThreadDpiAwarenessContext(old_);
  }
  PhysicalPixels(const PhysicalPixels&) = delete;
  PhysicalPixels& operator=(const PhysicalPixels&) = delete;

 private:
  DPI_AWARENESS_CONTEXT old_;
};

class Win32Selector final : public Selector {
 public:
  Result<std::optional<Shot>> SelectRegion(std::stop_token stop,
                                           const std::function<void()>& shown) override {
    PhysicalPixels physical;
    // The origin is negative when a monitor lies left of or above the primary one.
    const Rect virt{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                    GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (virt.width <= 0 || virt.height <= 0) return Error("截图失败：无法读取屏幕");
    POINT pointer{};
    GetCursorPos(&pointer);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST), &info))
      return Error("截图失败：无法读取屏幕");
    const Rect mon{info.rcMonitor.left, info.rcMonitor.top,
                   info.rcMonitor.right - info.rcMonitor.left,
                   info.rcMonitor.bottom - info.rcMonitor.top};

    // Every monitor is captured before the overlay exists, so it is never in the shot.
    Bitmap shot(virt.width, virt.height);
    if (!shot.ok()) return Error("截图失败：内存不足");
    HDC screen = GetDC(nullptr);
    // CAPTUREBLT includes layered windows, which a plain copy can leave out.
    const BOOL copied = BitBlt(shot.dc(), 0, 0, virt.width, virt.height, screen, virt.x, virt.y,
                               SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!copied) return Error("截图失败：无法读取屏幕");
    // GDI may batch the copy; Dim and Crop read the bitmap's memory directly, so it must be
    // finished first.
    GdiFlush();

    std::optional<Rect> box;
    {
      Overlay overlay(shot, mon, virt, pointer);
      if (!overlay.Build()) return Error("截图失败：无法显示选区窗口");
      const DWORD thread = GetCurrentThreadId();
      // Registered after Build because a thread has a message queue to post to once it has created
      // a window. The callback runs on whichever thread requests the stop, hence the captured
      // thread id. Being declared after the overlay, it is unregistered before the window goes.
      std::stop_callback onStop(stop, [thread] { PostThreadMessageW(thread, kStopMessage, 0, 0); });
      // A stop requested before this point returns without calling shown.
      if (stop.stop_requested()) return std::optional<Shot>();
      box = overlay.Run(shown);
    }
    // Cancelling is a success without a shot, not an error.
    if (!box) return std::optional<Shot>();
    const Rect onScreen{mon.x + box->x, mon.y + box->y, box->width, box->height};
    // With mon.x = 0, virt.x = -1920 and box->x = 100, the shot reports x = 100 while its pixels
    // start at capture column 2020.
    const Rect inShot{onScreen.x - virt.x, onScreen.y - virt.y, box->width, box->height};
    return std::optional<Shot>(Shot{onScreen, Crop(shot, inShot)});
  }
};

}  // namespace

std::unique_ptr<Selector> NewNative() { return std::make_unique<Win32Selector>(); }

}  // namespace vesk::screen
