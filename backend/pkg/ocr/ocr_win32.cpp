#include "backend/pkg/ocr/ocr.h"

namespace vesk::ocr {

struct Recognizer::Engine {};

Recognizer::Recognizer(std::string dataPath) : dataPath_(std::move(dataPath)) {}
Recognizer::~Recognizer() = default;

int Recognizer::Loads() const { return 0; }

Result<std::string> Recognizer::Recognize(const Image&, const std::string&) {
  return Error(kUnavailable);
}

Result<Image> ReadImageFile(const std::string&) { return Error(kUnavailable); }

Result<std::string> EncodePng(const Image&) { return Error(kUnavailable); }

}  // namespace vesk::ocr
