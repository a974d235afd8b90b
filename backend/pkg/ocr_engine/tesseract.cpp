#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "backend/pkg/ocr/engine.h"
#include "backend/pkg/ocr_engine/image.h"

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

// Recognisers still open when the process ends are closed before the engine's own
// caches go (those complain on standard error about anything still in use).
std::mutex liveMu;
std::set<tesseract::TessBaseAPI*>* live = new std::set<tesseract::TessBaseAPI*>;

void CloseLive() {
  std::lock_guard lock(liveMu);
  for (tesseract::TessBaseAPI* api : *live) delete api;
  live->clear();
}

void* Open(const std::string& folder, const std::string& langs) {
  engine::QuietLibrary();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(folder.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
  // Recognition of a whole region: blocks, paragraphs and lines found by the engine.
  api->SetPageSegMode(tesseract::PSM_AUTO);
  // Registered after the engine made its caches, so it runs before they are destroyed.
  static const bool registered = std::atexit(CloseLive) == 0;
  (void)registered;
  std::lock_guard lock(liveMu);
  live->insert(api.get());
  return api.release();
}

void Close(void* recogniser) {
  auto* api = static_cast<tesseract::TessBaseAPI*>(recogniser);
  {
    std::lock_guard lock(liveMu);
    live->erase(api);
  }
  delete api;
}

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

}  // namespace

namespace engine {

// The image library reports failures on standard error; ours come back as values.
void QuietLibrary() {
  static const bool quiet = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)quiet;
}

}  // namespace engine
}  // namespace vesk::ocr

extern "C" VESK_OCR_EXPORT const vesk::ocr::engine::Table* vesk_ocr_engine() {
  using namespace vesk::ocr;
  static const engine::Table table{Open, Close, Read, engine::ReadFile, engine::EncodePng};
  return &table;
}
