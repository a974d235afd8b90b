#pragma once
// The module's image files and PNG, through the platform's own decoders: Leptonica
// with Debian's format libraries on Linux, the Imaging Component on Windows.
#include <string>

#include "backend/pkg/ocr/ocr.h"

#ifdef _WIN32
#define VESK_OCR_EXPORT __declspec(dllexport)
#else
#define VESK_OCR_EXPORT __attribute__((visibility("default")))
#endif

namespace vesk::ocr::engine {

// Silences the image library's own reports on standard error (failures come back as values).
void QuietLibrary();
// A PNG or JPEG file as pixels; false with the message in *err. The picture's size is
// checked from the header before anything is decoded.
bool ReadFile(const std::string& path, Image* image, std::string* err);
bool EncodePng(const Image& image, std::string* png);

}  // namespace vesk::ocr::engine
