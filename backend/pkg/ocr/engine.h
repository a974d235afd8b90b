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

// The program's side, one per platform (ocr_linux.cpp, ocr_win32.cpp).
// The module's table: loaded once from beside the program (or, for programs run
// from the build tree, where it was built); null when it cannot be loaded.
const Table* Loaded();
// What the user reads when the module cannot be loaded.
std::string NoModuleText();
// The folder of the language packs when the recogniser is given none.
std::string DefaultDataPath();
// The refusal for a pack that is not in folder.
std::string MissingPackText(const std::string& pack, const std::string& folder);

}  // namespace vesk::ocr::engine

// The module's one exported symbol.
extern "C" const vesk::ocr::engine::Table* vesk_ocr_engine();
