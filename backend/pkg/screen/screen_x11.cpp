/*
 * Lets the user drag a box over a frozen copy of the screen on X11, and hands the request to the
 * desktop portal when the session is Wayland. SelectOnX opens its own display connection, reads
 * the root window into client memory, prepares a dimmed copy of the pointer's monitor, and runs
 * the overlay on it. The overlay uploads both pictures to the server once and afterwards composes
 * frames there, while one polling loop handles events, input grabs and the stop token. The
 * accepted box is cut from the first capture, so later changes on screen do not affect it.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "backend/common/log.h"
#include "backend/pkg/screen/screen.h"
#include "backend/pkg/screen/screen_wayland.h"
#include "backend/pkg/wayland/wayland.h"
#include "backend/platform/x11/x11util_x11.h"

namespace vesk::screen {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageFree {
  // XDestroyImage frees the pixel buffer along with the structure.
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

// The monitor holding the point; the whole screen when RandR lists none.
Rect MonitorAt(Display* dpy, Window root, int px, int py) {
  // Stays the answer when the point lies in a gap between monitors as well.
  Rect whole{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &n);
  Rect found = whole;
  for (int i = 0; i < n; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    // Right and bottom edges are exclusive: with two 1920 wide monitors side by side, x = 1920
    // belongs to the second.
    if (px >= m.x && px < m.x + m.width && py >= m.y && py < m.y + m.height) {
      found = {m.x, m.y, m.width, m.height};
      break;
    }
  }
  if (monitors) XRRFreeMonitors(monitors);
  return found;
}

// True when a pixel is a 32-bit word laid out as 0xRRGGBB, so rows can be read as words instead of
// through the much slower XGetPixel.
bool StandardMasks(const XImage* img) {
  return img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
         img->blue_mask == 0xFF;
}

// The monitor's part of the capture at half brightness, in a buffer of its own.
ImagePtr Dimmed(Display* dpy, XImage* shot, const Rect& mon) {
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
  auto* data =
      static_cast<char*>(std::malloc(static_cast<std::size_t>(mon.width) * mon.height * 4));
  // On success the image owns data and ImageFree releases both; only when creation fails must data
  // be freed by hand. The final 0 lets Xlib work out the row length, so rows are addressed through
  // bytes_per_line.
  ImagePtr dim(XCreateImage(dpy, visual, depth, ZPixmap, 0, data, mon.width, mon.height, 32, 0));
  if (!dim) {
    std::free(data);
    return nullptr;
  }
  for (int y = 0; y < mon.height; ++y) {
    if (StandardMasks(shot) && StandardMasks(dim.get())) {
      const auto* src =
          reinterpret_cast<const std::uint32_t*>(shot->data + (mon.y + y) * shot->bytes_per_line) +
          mon.x;
      auto* dst = reinterpret_cast<std::uint32_t*>(dim->data + y * dim->bytes_per_line);
      for (int x = 0; x < mon.width; ++x) dst[x] = (src[x] >> 1) & 0x7F7F7F;
    } else {
      for (int x = 0; x < mon.width; ++x) {
        const unsigned long p = XGetPixel(shot, mon.x + x, mon.y + y);
        // Masking after the shift drops the bit that falls out of the channel. With a 10-bit red
        // mask of 0x3FF00000, full red 1023 becomes 511.
        const unsigned long r = ((p & shot->red_mask) >> 1) & shot->red_mask;
        const unsigned long g = ((p & shot->green_mask) >> 1) & shot->green_mask;
        const unsigned long b = ((p & shot->blue_mask) >> 1) & shot->blue_mask;
        XPutPixel(dim.get(), x, y, r | g | b);
      }
    }
  }
  return dim;
}

// Position of the lowest set bit: 0xFF00 gives 8. The test on mask itself ends the loop for an
// empty mask, which gives 0.
int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// The region of the capture as RGBA.
ocr::Image Crop(XImage* shot, const Rect& r) {
  ocr::Image out;
  out.width = r.width;
  out.height = r.height;
  out.rgba.resize(static_cast<std::size_t>(r.width) * r.height * 4);
  const int rs = Shift(shot->red_mask), gs = Shift(shot->green_mask), bs = Shift(shot->blue_mask);
  // Shifted down, each mask is also the channel's largest value, which the loop uses to scale to
  // 0..255: 512 of 1023 becomes 127. An empty mask divides by 1 instead of 0 and yields 0.
  const unsigned long rm = shot->red_mask >> rs, gm = shot->green_mask >> gs,
                      bm = shot->blue_mask >> bs;
  std::uint8_t* o = out.rgba.data();
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      // r must lie inside the capture, since nothing is clipped here.
      const unsigned long p = StandardMasks(shot)
                                  ? reinterpret_cast<const std::uint32_t*>(
                                        shot->data + (r.y + y) * shot->bytes_per_line)[r.x + x]
                                  : XGetPixel(shot, r.x + x, r.y + y);
      *o++ = static_cast<std::uint8_t>(((p >> rs) & rm) * 255 / (rm ? rm : 1));
      *o++ = static_cast<std::uint8_t>(((p >> gs) & gm) * 255 / (gm ? gm : 1));
      *o++ = static_cast<std::uint8_t>(((p >> bs) & bm) * 255 / (bm ? bm : 1));
      *o++ = 255;
    }
  }
  return out;
}

// The full-monitor window with its server-side pictures and input grabs. Build must run before
// Run, and the display must outlive the object, because the destructor still talks to the server.
class Overlay {
 public:
  Overlay(Display* dpy, const Rect& mon, int px, int py) : px_(px), py_(py), dpy_(dpy), mon_(mon) {}
  ~Overlay() {
    // The grabs go first so that input returns to other programs. The closing XSync waits until
    // the server has handled the whole teardown, so the overlay is gone when the destructor
    // returns.
    if (grabbedPointer_) XUngrabPointer(dpy_, CurrentTime);
    if (grabbedKeyboard_) XUngrabKeyboard(dpy_, CurrentTime);
    if (win_) XDestroyWindow(dpy_, win_);
    for (Pixmap p : {dim_, bright_, back_})
      if (p) XFreePixmap(dpy_, p);
    if (gc_) XFreeGC(dpy_, gc_);
    if (cursor_) XFreeCursor(dpy_, cursor_);
    if (font_) XFreeFont(dpy_, font_);
    XSync(dpy_, False);
  }

  bool Build(XImage* shot, XImage* dim) {
    const int scr = DefaultScreen(dpy_);
    const Window root = RootWindow(dpy_, scr);
    const int depth = DefaultDepth(dpy_, scr);
    gc_ = XCreateGC(dpy_, root, 0, nullptr);
    dim_ = XCreatePixmap(dpy_, root, mon_.width, mon_.height, depth);
    bright_ = XCreatePixmap(dpy_, root, mon_.width, mon_.height, depth);
    back_ = XCreatePixmap(dpy_, root, mon_.width, mon_.height, depth);
    // Both pictures are uploaded once; from then on Draw only copies between pixmaps on the
    // server, which keeps dragging cheap even over a slow connection.
    XPutImage(dpy_, dim_, gc_, dim, 0, 0, 0, 0, mon_.width, mon_.height);
    // The capture starts at the root's corner, so the monitor's offset applies to shot, while dim
    // already holds just this monitor.
    XPutImage(dpy_, bright_, gc_, shot, mon_.x, mon_.y, 0, 0, mon_.width, mon_.height);
    font_ = XLoadQueryFont(dpy_, "-misc-fixed-bold-r-normal--18-*-*-*-*-*-iso8859-1");
    // "fixed" is the fallback; if that is absent too, Draw leaves out the size label.
    if (!font_) font_ = XLoadQueryFont(dpy_, "fixed");
    if (font_) XSetFont(dpy_, gc_, font_->fid);
    cursor_ = XCreateFontCursor(dpy_, XC_crosshair);

    XSetWindowAttributes attrs{};
    // The window manager then neither moves nor decorates the window, but does not give it the
    // keyboard either, hence the grabs.
    attrs.override_redirect = True;
    attrs.background_pixmap = dim_;
    attrs.cursor = cursor_;
    // StructureNotifyMask delivers the MapNotify that Run waits for before grabbing.
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       ExposureMask | StructureNotifyMask;
    win_ = XCreateWindow(dpy_, root, mon_.x, mon_.y, mon_.width, mon_.height, 0, depth, InputOutput,
                         DefaultVisual(dpy_, scr),
                         CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask, &attrs);
    XStoreName(dpy_, win_, "Vesk screenshot");
    XClassHint hint{const_cast<char*>("vesk-screenshot"), const_cast<char*>("Vesk-translator")};
    XSetClassHint(dpy_, win_, &hint);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    return true;
  }

  // Runs until accepted (the box), cancelled or stopped (nothing).
  std::optional<Rect> Run(std::stop_token stop, const std::function<void()>& shown) {
    bool mapped = false, announced = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // The queue is emptied before anything else, so an accept already waiting in it wins over a
      // stop requested at the same time.
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        switch (ev.type) {
          case MapNotify:
            mapped = true;
            break;
          case Expose:
            // Exposures come in series; a count of 0 marks the last, and one full redraw serves
            // them all.
            if (ev.xexpose.count == 0) Draw();
            break;
          case ButtonPress:
            if (ev.xbutton.button == Button3) return std::nullopt;
            if (ev.xbutton.button == Button1) {
              dragging_ = true;
              x0_ = x1_ = ev.xbutton.x;
              y0_ = y1_ = ev.xbutton.y;
              Draw();
            }
            break;
          case MotionNotify:
            px_ = ev.xmotion.x;
            py_ = ev.xmotion.y;
            if (dragging_) {
              x1_ = px_;
              y1_ = py_;
            }
            Draw();
            break;
          case ButtonRelease:
            if (ev.xbutton.button == Button1 && dragging_) {
              dragging_ = false;
              x1_ = ev.xbutton.x;
              y1_ = ev.xbutton.y;
              if (Selected()) return Box();
              // Equal corners make the box empty, which brings the guide lines back.
              x0_ = x1_ = y0_ = y1_ = 0;  // a click or a tiny box: draw again
              Draw();
            }
            break;
          case KeyPress: {
            // Index 0 is the key without modifiers, so a held Shift does not hide Escape or
            // Return.
            const KeySym sym = XLookupKeysym(&ev.xkey, 0);
            if (sym == XK_Escape) return std::nullopt;
            // Mouse-up accepts or clears the box, so Enter takes effect while the button is still
            // down.
            if ((sym == XK_Return || sym == XK_KP_Enter) && Selected()) return Box();
            break;
          }
          default:
            break;
        }
      }
      if (stop.stop_requested()) return std::nullopt;
      // A grab fails while the window is not viewable, or while another client holds the device,
      // so it is tried again on each pass until both are held.
      if (mapped && !(grabbedPointer_ && grabbedKeyboard_)) Grab();
      if (!announced && grabbedPointer_ && grabbedKeyboard_) {
        announced = true;
        // The server has processed everything sent so far before the caller hears that the overlay
        // is up.
        XSync(dpy_, False);
        if (shown) shown();
      }
      // The hotkey's own keys may hold the keyboard a while; without it after a few
      // seconds there would be no Esc, so the overlay gives up.
      if (!announced && std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
        log::Line("screenshot: could not take the pointer and keyboard");
        return std::nullopt;
      }
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      // An event wakes the loop at once. The timeout sets how soon a failed grab is retried, 10
      // ms, and, once announced, how late a stop may be noticed, about 100 ms.
      poll(&fd, 1, announced ? 100 : 10);
    }
  }

 private:
  // Relative to the monitor, like the event coordinates; SelectOnX adds the monitor's origin.
  Rect Box() const { return Span(x0_, y0_, x1_, y1_, {0, 0, mon_.width, mon_.height}); }
  bool Selected() const {
    const Rect b = Box();
    return b.width >= kMinSide && b.height >= kMinSide;
  }

  void Grab() {
    // The two grabs succeed independently, and one already held is not requested again. Naming
    // win_ as the confining window keeps the pointer on this monitor.
    if (!grabbedPointer_)
      grabbedPointer_ =
          XGrabPointer(dpy_, win_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                       GrabModeAsync, GrabModeAsync, win_, cursor_, CurrentTime) == GrabSuccess;
    if (!grabbedKeyboard_)
      grabbedKeyboard_ = XGrabKeyboard(dpy_, win_, False, GrabModeAsync, GrabModeAsync,
                                       CurrentTime) == GrabSuccess;
  }

  void Draw() {
    const unsigned long accent = 0x3B82F6, white = 0xFFFFFF, black = 0x000000;
    // Frames are composed in back_ and reach the window in a single copy at the end, so no
    // half-drawn state is seen.
    XCopyArea(dpy_, dim_, back_, gc_, 0, 0, mon_.width, mon_.height, 0, 0);
    const Rect b = Box();
    if (b.width > 0 && b.height > 0) {
      XCopyArea(dpy_, bright_, back_, gc_, b.x, b.y, b.width, b.height, b.x, b.y);
      XSetForeground(dpy_, gc_, accent);
      XSetLineAttributes(dpy_, gc_, 2, LineSolid, CapButt, JoinMiter);
      // XDrawRectangle puts the far edges at x + width and y + height, so the lines run along b.x
      // - 1 and b.x + b.width, around the box.
      XDrawRectangle(dpy_, back_, gc_, b.x - 1, b.y - 1, b.width + 1, b.height + 1);
      // 0xD7 is the multiplication sign in Latin-1, the encoding of the first font asked for;
      // XDrawString sends bytes, not UTF-8.
      const std::string label = std::to_string(b.width) + " \xD7 " + std::to_string(b.height);
      if (font_) {
        const int tw = XTextWidth(font_, label.data(), static_cast<int>(label.size()));
        const int th = font_->ascent + font_->descent;
        const int lx = b.x;
        // Above the box if there is room, else inside its top edge: with th = 18, a box at y = 30
        // puts the label at 4, one at y = 10 puts it at 14.
        const int ly = b.y - th - 8 >= 0 ? b.y - th - 8 : b.y + 4;
        XSetForeground(dpy_, gc_, black);
        XFillRectangle(dpy_, back_, gc_, lx, ly, tw + 10, th + 4);
        XSetForeground(dpy_, gc_, white);
        // The y coordinate is the text's baseline, hence the added ascent.
        XDrawString(dpy_, back_, gc_, lx + 5, ly + 2 + font_->ascent, label.data(),
                    static_cast<int>(label.size()));
      }
    } else {
      // Guide lines through the pointer until a drag begins.
      XSetForeground(dpy_, gc_, accent);
      XSetLineAttributes(dpy_, gc_, 1, LineOnOffDash, CapButt, JoinMiter);
      XDrawLine(dpy_, back_, gc_, 0, py_, mon_.width, py_);
      XDrawLine(dpy_, back_, gc_, px_, 0, px_, mon_.height);
    }
    XCopyArea(dpy_, back_, win_, gc_, 0, 0, mon_.width, mon_.height, 0, 0);
    // Requests are buffered on the client; the flush sends the frame now.
    XFlush(dpy_);
  }

  int px_, py_;  // the pointer, for the guide lines
  Display* dpy_;
  Rect mon_;
  Window win_ = 0;
  Pixmap dim_ = 0, bright_ = 0, back_ = 0;
  GC gc_ = nullptr;
  Cursor cursor_ = 0;
  XFontStruct* font_ = nullptr;
  bool grabbedPointer_ = false, grabbedKeyboard_ = false;
  bool dragging_ = false;
  int x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

Result<std::optional<Shot>> SelectOnX(std::stop_token stop, const std::function<void()>& shown) {
  // Declared first, so the connection closes after the images and the overlay are gone.
  std::unique_ptr<Display, DisplayClose> dpy(x11::OpenDisplay());
  if (!dpy) return Error("截图失败：无法连接到显示服务器");
  const int scr = DefaultScreen(dpy.get());
  const Window root = RootWindow(dpy.get(), scr);
  // With TrueColor the pixel value holds the channels themselves, which the mask arithmetic above
  // needs; other visual classes may go through a colour map.
  if (DefaultVisual(dpy.get(), scr)->c_class != TrueColor || DefaultDepth(dpy.get(), scr) < 24)
    return Error("截图失败：需要 24 位真彩色显示");
  Window rootRet, child;
  int px = 0, py = 0, wx, wy;
  unsigned int mask;
  XQueryPointer(dpy.get(), root, &rootRet, &child, &px, &py, &wx, &wy, &mask);
  const Rect mon = MonitorAt(dpy.get(), root, px, py);

  // The capture comes before the overlay exists, so the overlay is never in it.
  ImagePtr shot(XGetImage(dpy.get(), root, 0, 0, DisplayWidth(dpy.get(), scr),
                          DisplayHeight(dpy.get(), scr), AllPlanes, ZPixmap));
  if (!shot) return Error("截图失败：无法读取屏幕");
  ImagePtr dim = Dimmed(dpy.get(), shot.get(), mon);
  if (!dim) return Error("截图失败：内存不足");

  std::optional<Rect> box;
  {
    // The pointer was queried in root coordinates and is handed over relative to the monitor.
    Overlay overlay(dpy.get(), mon, px - mon.x, py - mon.y);
    overlay.Build(shot.get(), dim.get());
    box = overlay.Run(stop, shown);
  }
  // Cancelled, stopped or never grabbed: success without a shot, not an error.
  if (!box) return std::optional<Shot>();
  // The capture begins at the root's 0,0, so one rectangle serves both as screen position and as
  // crop area: a box at 100 on a monitor at 1920 is column 2020 in both.
  const Rect onScreen{mon.x + box->x, mon.y + box->y, box->width, box->height};
  return std::optional<Shot>(Shot{onScreen, Crop(shot.get(), onScreen)});
}

class X11Selector final : public Selector {
 public:
  Result<std::optional<Shot>> SelectRegion(std::stop_token stop,
                                           const std::function<void()>& shown) override {
    // Wayland hands no program the screen: the desktop takes the shot.
    if (wayland::Active()) return SelectRegionThroughPortal(stop, shown);
    // Reached on plain X11 sessions, where a client may read the root window itself.
    return SelectOnX(std::move(stop), shown);
  }
};

}  // namespace

std::unique_ptr<Selector> NewNative() { return std::make_unique<X11Selector>(); }

}  // namespace vesk::screen
