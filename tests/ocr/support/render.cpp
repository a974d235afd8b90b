/*
 * Draws text into an in-memory RGBA picture with Pango and Cairo, and saves such pictures through
 * Leptonica. RenderText measures the text first, sizes the picture to fit and unpacks Cairo's
 * pixels into RGBA bytes; WriteImage reads that same byte layout and packs it into a 32-bit Pix.
 * The two functions share no state.
 */
#include "ocr/support/render.h"

#include <leptonica/allheaders.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <stdexcept>

namespace vesk::test {

ocr::Image RenderText(const std::string& text, const std::string& font, bool dark) {
  // A layout needs a Cairo context before the final size is known, so a 1×1 surface serves for
  // measuring; the same layout is drawn on the real surface later.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* pc = cairo_create(probe);
  PangoLayout* layout = pango_cairo_create_layout(pc);
  PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  const int margin = 10;
  const int w = tw + 2 * margin, h = th + 2 * margin;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  const double bg = dark ? 0.12 : 1.0, fg = dark ? 0.92 : 0.0;
  cairo_set_source_rgb(cr, bg, bg, bg);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, fg, fg, fg);
  cairo_move_to(cr, margin, margin);
  pango_cairo_update_layout(cr, layout);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);

  ocr::Image image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // RGB24 stores a pixel as a native-endian 32-bit word with red in bits 16 to 23, so shifting
      // an integer works in either byte order. Rows are found by stride, which may exceed w * 4.
      std::uint32_t px;
      std::copy_n(data + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&px));
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      out[0] = (px >> 16) & 0xFF;
      out[1] = (px >> 8) & 0xFF;
      out[2] = px & 0xFF;
      out[3] = 255;
    }
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_destroy(pc);
  cairo_surface_destroy(probe);
  return image;
}

void WriteImage(const ocr::Image& image, const std::string& path) {
  Pix* pix = pixCreate(image.width, image.height, 32);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      l_uint32 v = 0;
      composeRGBPixel(p[0], p[1], p[2], &v);
      pixSetPixel(pix, x, y, v);
    }
  // Any other ending gives PNG, and the match is case-sensitive: "a.JPG" is written as PNG.
  const bool jpeg = path.ends_with(".jpg") || path.ends_with(".jpeg");
  const int failed = pixWrite(path.c_str(), pix, jpeg ? IFF_JFIF_JPEG : IFF_PNG);
  pixDestroy(&pix);
  if (failed) throw std::runtime_error("cannot write " + path);
}

}  // namespace vesk::test
