/*
 * Reads PNG and JPEG files into RGBA bytes and writes RGBA images as PNG in memory, using
 * Leptonica. ReadFile goes from cheap checks to costly ones: regular file, format, size in the
 * header, and only then the decoding. Both directions translate between Leptonica's rows of 32-bit
 * words and a packed buffer of four bytes a pixel.
 */
#include <leptonica/allheaders.h>

#include <filesystem>
#include <memory>

#include "backend/pkg/ocr_engine/image.h"

namespace vesk::ocr::engine {
namespace {

// pixClone only adds a reference, so two PixPtr may each destroy the same Pix.
struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

bool Fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

}  // namespace

bool ReadFile(const std::string& path, Image* out, std::string* err) {
  QuietLibrary();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Fail(err, "无法读取图片文件：" + path);
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormat(path.c_str(), &format) != 0 || (format != IFF_PNG && format != IFF_JFIF_JPEG))
    return Fail(err, "不支持的图片格式（只能识别 PNG 或 JPEG）：" + path);
  // The header says how large the picture is; nothing is decoded before the check.
  l_int32 w = 0, h = 0;
  if (pixReadHeader(path.c_str(), nullptr, &w, &h, nullptr, nullptr, nullptr) != 0 || w <= 0 ||
      h <= 0)
    return Fail(err, "无法读取图片文件：" + path);
  // Widened to 64 bits first: 70000 × 70000 would overflow a 32-bit int.
  if (static_cast<std::int64_t>(w) * h > kMaxImagePixels) return Fail(err, TooManyPixels(w, h));
  PixPtr read(pixRead(path.c_str()));
  if (!read) return Fail(err, "无法读取图片文件：" + path);
  // Transparent parts read as on a white page.
  PixPtr opaque(pixGetSpp(read.get()) == 4 ? pixRemoveAlpha(read.get()) : pixClone(read.get()));
  // Palette, grey and colour pictures all become 32-bit words here, so one loop can unpack them.
  PixPtr rgb(pixConvertTo32(opaque.get()));
  if (!rgb) return Fail(err, "无法读取图片文件：" + path);
  Image& image = *out;
  image.width = static_cast<int>(pixGetWidth(rgb.get()));
  image.height = static_cast<int>(pixGetHeight(rgb.get()));
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const l_uint32* data = pixGetData(rgb.get());
  const int wpl = pixGetWpl(rgb.get());
  std::uint8_t* px = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    // Rows are found by wpl, counted in words and not in bytes.
    const l_uint32* line = data + static_cast<long>(y) * wpl;
    for (int x = 0; x < image.width; ++x) {
      // Red is in the highest byte: 0x11223300 gives 0x11, 0x22, 0x33, then a fixed alpha of 255.
      const l_uint32 word = line[x];
      *px++ = static_cast<std::uint8_t>(word >> L_RED_SHIFT);
      *px++ = static_cast<std::uint8_t>(word >> L_GREEN_SHIFT);
      *px++ = static_cast<std::uint8_t>(word >> L_BLUE_SHIFT);
      *px++ = 255;
    }
  }
  return true;
}

bool EncodePng(const Image& image, std::string* png) {
  PixPtr pix(pixCreate(image.width, image.height, 32));
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  const std::uint8_t* px = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<long>(y) * wpl;
    // The alpha byte px[3] is stepped over and does not reach the PNG.
    for (int x = 0; x < image.width; ++x, px += 4) composeRGBPixel(px[0], px[1], px[2], &line[x]);
  }
  l_uint8* bytes = nullptr;
  size_t size = 0;
  if (pixWriteMem(&bytes, &size, pix.get(), IFF_PNG) != 0 || !bytes) return false;
  png->assign(reinterpret_cast<const char*>(bytes), size);
  // Leptonica allocated the buffer, so its own function frees it once the bytes are copied.
  lept_free(bytes);
  return true;
}

}  // namespace vesk::ocr::engine
