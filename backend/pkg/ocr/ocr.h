#pragma once
// Offline text recognition of an image: one engine per process, loaded on first use.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/common/error.h"

namespace vesk::ocr {

// Pixels row by row, four bytes each in the order red, green, blue, alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The text shown when an image holds no text.
inline constexpr const char* kNoText = "未识别到文字";

// The recogniser's language packs for a source-language code of the settings
// ("auto" and Chinese read Chinese and English), joined by "+".
std::string PackLanguages(const std::string& srcLang);

// The Debian package that brings a language pack ("chi_sim": "tesseract-ocr-chi-sim").
std::string PackPackage(const std::string& pack);

// Recognised lines made into text: lines of one paragraph joined (without a
// space where either side is Chinese or Japanese, else with one), blanks between
// two such characters dropped, paragraphs one to a line.
std::string JoinLines(const std::string& raw);

// Larger images are refused before they are decoded (a small file may declare a huge
// picture); a screen region of more is refused too.
inline constexpr std::int64_t kMaxImagePixels = 50'000'000;
// The refusal's text for an image of width × height pixels (inline: the loaded
// recogniser module says it too).
inline std::string TooManyPixels(std::int64_t width, std::int64_t height) {
  return "图片太大（" + std::to_string(width) + "×" + std::to_string(height) + " 像素），最多识别 " +
         std::to_string(kMaxImagePixels / 1'000'000) + " 百万像素";
}

// Reads a PNG or JPEG file.
Result<Image> ReadImageFile(const std::string& path);

// The image as PNG bytes (for the clipboard).
Result<std::string> EncodePng(const Image& image);

class Recognizer {
 public:
  // dataPath: the folder of the language packs; empty: the recogniser's own default.
  explicit Recognizer(std::string dataPath = "");
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // The joined text, or the error kNoText when there is none. Calls are
  // serialised; the first with a language set loads an engine for it, later ones
  // with that set reuse it.
  Result<std::string> Recognize(const Image& image, const std::string& srcLang);

  // How many times a language set was loaded (the benchmark and tests check reuse).
  int Loads() const;

 private:
  struct Engine;
  std::string dataPath_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Engine>> engines_;  // by language set
  int loads_ = 0;
};

// The process's recogniser.
Recognizer& Shared();

}  // namespace vesk::ocr
