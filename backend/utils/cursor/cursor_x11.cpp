#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "backend/common/log.h"
#include "backend/utils/cursor/cursor.h"

namespace vesk::cursor {
namespace {

using Pixels = std::set<std::pair<int, int>>;

// A cursor shape as the set of its opaque pixels and the subset of dark ones,
// both relative to the hotspot.
struct Shape {
  Pixels opaque;
  Pixels dark;
  bool operator==(const Shape&) const = default;
};

bool IsTextCursorName(std::string_view name) {
  return name == "text" || name == "xterm" || name == "ibeam";
}

const XCharStruct& Metrics(const XFontStruct* font, unsigned code) {
  if (!font->per_char || code < font->min_char_or_byte2 || code > font->max_char_or_byte2)
    return font->max_bounds;
  return font->per_char[code - font->min_char_or_byte2];
}

// Renders the core I-beam from the server's cursor font the way a glyph cursor
// is built: the mask glyph gives the opaque pixels, the source glyph the
// foreground (black) ones, the glyph origin is the hotspot. Clients without a
// cursor theme get exactly this image.
Shape CoreIBeam(Display* display) {
  Shape shape;
  XFontStruct* font = XLoadQueryFont(display, "cursor");
  if (!font) return shape;
  const XCharStruct& src = Metrics(font, XC_xterm);
  const XCharStruct& mask = Metrics(font, XC_xterm + 1);
  const int left = std::min(src.lbearing, mask.lbearing);
  const int right = std::max(src.rbearing, mask.rbearing);
  const int ascent = std::max(src.ascent, mask.ascent);
  const int descent = std::max(src.descent, mask.descent);
  const int width = right - left, height = ascent + descent;
  if (width > 0 && height > 0) {
    Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), width, height, 1);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetFont(display, gc, font->fid);
    auto render = [&](unsigned code, Pixels& out) {
      XSetForeground(display, gc, 0);
      XFillRectangle(display, pixmap, gc, 0, 0, width, height);
      XSetForeground(display, gc, 1);
      const char ch = static_cast<char>(code);
      XDrawString(display, pixmap, gc, -left, ascent, &ch, 1);
      XImage* image = XGetImage(display, pixmap, 0, 0, width, height, 1, XYPixmap);
      if (!image) return;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (XGetPixel(image, x, y)) out.emplace(x + left, y - ascent);
      XDestroyImage(image);
    };
    render(XC_xterm + 1, shape.opaque);
    render(XC_xterm, shape.dark);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
  }
  XFreeFont(display, font);
  return shape;
}

Shape ShapeOf(const XFixesCursorImage& image) {
  Shape shape;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // ARGB in the low 32 bits, premultiplied.
      const auto argb = static_cast<std::uint32_t>(image.pixels[y * image.width + x]);
      const unsigned a = argb >> 24;
      if (a == 0) continue;
      const std::pair<int, int> at{x - image.xhot, y - image.yhot};
      shape.opaque.insert(at);
      const unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
      if ((r * 299 + g * 587 + b * 114) / 1000 < a / 2) shape.dark.insert(at);
    }
  }
  return shape;
}

class X11Source final : public Source {
 public:
  ~X11Source() override {
    if (display_) XCloseDisplay(display_);
  }

  Result<Info> GetCursorInfo() override {
    if (!Open()) return Error(kErrInfo);
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image) return Error(kErrInfo);
    if (!image->pixels || image->width == 0 || image->height == 0) {
      XFree(image);
      return Error(kErrShape);
    }
    Info info;
    info.XHotSpot = image->xhot;
    info.YHotSpot = image->yhot;
    info.Flags = 1;
    info.Point = {image->x, image->y};
    info.Hwnd = image->cursor_serial;
    Remember(*image);
    XFree(image);
    return info;
  }

  bool IsIBeam(std::uint64_t handle) override {
    auto it = ibeam_.find(handle);
    return it != ibeam_.end() && it->second;
  }

 private:
  bool Open() {
    if (display_) return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      log::Line("cursor:", "cannot open the X display");
      return false;
    }
    int event = 0, error = 0;
    if (!XFixesQueryExtension(display_, &event, &error)) {
      log::Line("cursor:", "the XFIXES extension is missing");
      XCloseDisplay(display_);
      display_ = nullptr;
      return false;
    }
    int major = 2, minor = 0;
    XFixesQueryVersion(display_, &major, &minor);
    core_ibeam_ = CoreIBeam(display_);
    return true;
  }

  // The serial names one cursor image for the server's lifetime, so its verdict
  // is kept; the table is small because applications reuse their cursors.
  void Remember(const XFixesCursorImage& image) {
    if (ibeam_.count(image.cursor_serial)) return;
    if (ibeam_.size() > 256) ibeam_.clear();
    bool text = image.name && IsTextCursorName(image.name);
    if (!text && !core_ibeam_.opaque.empty()) text = ShapeOf(image) == core_ibeam_;
    ibeam_[image.cursor_serial] = text;
  }

  Display* display_ = nullptr;
  Shape core_ibeam_;
  std::map<std::uint64_t, bool> ibeam_;
};

}  // namespace

std::unique_ptr<Source> NewNative() { return std::make_unique<X11Source>(); }

}  // namespace vesk::cursor
