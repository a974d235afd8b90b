#pragma once
// The recogniser's own libraries (Tesseract, Leptonica and what they pull in) live
// in a module of their own, loaded on the first image: the program's start does
// not pay for them. Both sides are built together, so C++ types cross.
#include <string>

#include "backend/pkg/ocr/ocr.h"

namespace vesk::ocr::engine {

struct Table {
  // A recogniser for the language set (for example "chi_sim+eng") from folder; null
  // when it cannot be loaded.
  void* (*open)(const std::string& folder, const std::string& langs);
  void (*close)(void* recogniser);
  // The recognised lines of the image (one text line each, an empty line between
  // paragraphs), before joining; false when recognition failed.
  bool (*read)(void* recogniser, const Image& image, std::string* raw);
  // A PNG or JPEG file; false with the message in *err.
  bool (*readFile)(const std::string& path, Image* image, std::string* err);
  bool (*encodePng)(const Image& image, std::string* png);
};

}  // namespace vesk::ocr::engine

// The module's one exported symbol.
extern "C" const vesk::ocr::engine::Table* vesk_ocr_engine();
