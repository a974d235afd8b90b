// Recognition in the Windows build under Wine: a rendered screen text (the English
// case of the recognition tests) read the first time (module, Chinese + English
// packs loaded) and warm, and the PNG file decoded through the Imaging Component.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/pkg/ocr/ocr.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using Clock = std::chrono::steady_clock;
  const std::string file = "Z:" VESK_SOURCE_DIR_LITERAL "/tests/ocr/fixtures/english.png";
  vesk::ocr::Recognizer engine("Z:/usr/share/tesseract-ocr/5/tessdata");
  auto t0 = Clock::now();
  auto image = vesk::ocr::ReadImageFile(file);
  const double firstDecode = Ms(Clock::now() - t0);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.err.message().c_str());
    return 1;
  }
  t0 = Clock::now();
  auto text = engine.Recognize(image.value, "auto");
  const double first = Ms(Clock::now() - t0);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.err.message().c_str());
    return 1;
  }
  std::vector<double> warm, decode;
  for (int i = 0; i < 8; ++i) {
    t0 = Clock::now();
    auto again = vesk::ocr::ReadImageFile(file);
    decode.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    auto read = engine.Recognize(again.value, "auto");
    warm.push_back(Ms(Clock::now() - t0));
  }
  std::printf("Image %dx%d: %s\n", image.value.width, image.value.height, text.value.c_str());
  std::printf("Decode PNG (WIC), first: %.1f ms, warm median %.2f ms\n", firstDecode,
              Median(decode));
  std::printf("Recognise, first use: %.1f ms\n", first);
  std::printf("Recognise, warm: median %.1f ms\n", Median(warm));
  return 0;
}
