#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "backend/pkg/ocr/engine.h"

namespace vesk::ocr {
namespace {

struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// The recogniser reads lines about this many pixels high (ascent to descent)
// best; screen text is 12 to 20 pixels high and is scaled up to it.
constexpr float kLineHeight = 48.0f;
constexpr float kMaxScale = 4.0f;
// Images are not scaled past this many pixels, to bound the memory.
constexpr double kMaxPixels = 24e6;

PixPtr Gray(const Image& image) {
  PixPtr gray(pixCreate(image.width, image.height, 8));
  l_uint32* data = pixGetData(gray.get());
  const int wpl = pixGetWpl(gray.get());
  for (int y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<long>(y) * wpl;
    const std::uint8_t* px = image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
    for (int x = 0; x < image.width; ++x, px += 4)
      SET_DATA_BYTE(line, x, (px[0] * 77 + px[1] * 150 + px[2] * 29) >> 8);
  }
  return gray;
}

// Scaled by f, with a margin in the background's shade: text touching the edge is read poorly.
PixPtr Prepared(Pix* gray, float f) {
  PixPtr big(f > 1.0f ? pixScaleGrayLI(gray, f, f) : pixClone(gray));
  l_uint32 corner = 255;
  pixGetPixel(big.get(), 0, 0, &corner);
  return PixPtr(pixAddBorder(big.get(), 12, corner));
}

struct Line {
  std::string text;
  int top = 0, bottom = 0;
};

// The median height of the text lines the layout analysis finds; 0 without any.
int MedianLineHeight(tesseract::TessBaseAPI& api) {
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  std::vector<int> heights;
  if (it) {
    do {
      int l, t, r, b;
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) heights.push_back(b - t);
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

// The recognised lines as text: a line break between lines, an empty line where
// the gap above a line is most of a line high. The engine's own blocks and
// paragraphs split short texts at every line.
std::string Lines(tesseract::TessBaseAPI& api) {
  std::vector<Line> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return "";
  do {
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    Line line;
    int l, r;
    it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &line.top, &r, &line.bottom);
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (text) line.text = text.get();
    // The engine ends a line with its own paragraph breaks too; ours replace them.
    while (line.text.ends_with('\n')) line.text.pop_back();
    lines.push_back(std::move(line));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  std::string raw;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      const Line& prev = lines[i - 1];
      const int height = std::max(prev.bottom - prev.top, lines[i].bottom - lines[i].top);
      if (lines[i].top - prev.bottom > height * 4 / 5) raw += '\n';
    }
    raw += lines[i].text + '\n';
  }
  return raw;
}

// The image library reports failures on standard error; ours come back as values.
void QuietLibrary() {
  static const bool quiet = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)quiet;
}

bool Fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

void* Open(const std::string& folder, const std::string& langs) {
  QuietLibrary();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(folder.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
  // Recognition of a whole region: blocks, paragraphs and lines found by the engine.
  api->SetPageSegMode(tesseract::PSM_AUTO);
  return api.release();
}

void Close(void* recogniser) { delete static_cast<tesseract::TessBaseAPI*>(recogniser); }

bool Read(void* recogniser, const Image& image, std::string* raw) {
  tesseract::TessBaseAPI& api = *static_cast<tesseract::TessBaseAPI*>(recogniser);
  PixPtr gray = Gray(image);
  PixPtr pix = Prepared(gray.get(), 1.0f);
  api.SetImage(pix.get());
  api.SetSourceResolution(300);
  // Small text is scaled up to the height the engine reads best; without lines
  // found at this size, twice the size is tried.
  const int height = MedianLineHeight(api);
  float f = height > 0 ? std::min(kMaxScale, kLineHeight / static_cast<float>(height)) : 2.0f;
  f = std::min<float>(f, static_cast<float>(std::sqrt(
                             kMaxPixels / (static_cast<double>(image.width) * image.height))));
  if (f > 1.2f) {
    pix = Prepared(gray.get(), f);
    api.SetImage(pix.get());
    api.SetSourceResolution(300);
  }
  const bool ok = api.Recognize(nullptr) == 0;
  if (ok) *raw = Lines(api);
  api.Clear();
  return ok;
}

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
  if (static_cast<std::int64_t>(w) * h > kMaxImagePixels) return Fail(err, TooManyPixels(w, h));
  PixPtr read(pixRead(path.c_str()));
  if (!read) return Fail(err, "无法读取图片文件：" + path);
  // Transparent parts read as on a white page.
  PixPtr opaque(pixGetSpp(read.get()) == 4 ? pixRemoveAlpha(read.get()) : pixClone(read.get()));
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
    const l_uint32* line = data + static_cast<long>(y) * wpl;
    for (int x = 0; x < image.width; ++x) {
      const l_uint32 word = line[x];
      *px++ = static_cast<std::uint8_t>(word >> L_RED_SHIFT);
      *px++ = static_cast<std::uint8_t>(word >> L_GREEN_SHIFT);
      *px++ = static_cast<std::uint8_t>(word >> L_BLUE_SHIFT);
      *px++ = 255;
    }
  }
  return true;
}

bool Png(const Image& image, std::string* png) {
  PixPtr pix(pixCreate(image.width, image.height, 32));
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  const std::uint8_t* px = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<long>(y) * wpl;
    for (int x = 0; x < image.width; ++x, px += 4) composeRGBPixel(px[0], px[1], px[2], &line[x]);
  }
  l_uint8* bytes = nullptr;
  size_t size = 0;
  if (pixWriteMem(&bytes, &size, pix.get(), IFF_PNG) != 0 || !bytes) return false;
  png->assign(reinterpret_cast<const char*>(bytes), size);
  lept_free(bytes);
  return true;
}

}  // namespace
}  // namespace vesk::ocr

extern "C" __attribute__((visibility("default"))) const vesk::ocr::engine::Table* vesk_ocr_engine() {
  using namespace vesk::ocr;
  static const engine::Table table{Open, Close, Read, ReadFile, Png};
  return &table;
}
