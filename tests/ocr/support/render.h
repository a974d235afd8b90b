#pragma once
// Test images: text drawn in a known font, written as PNG or JPEG.
#include <string>

#include "backend/pkg/ocr/ocr.h"
#include "ocr/support/cases.h"

namespace vesk::test {

// Black text on white (or the reverse), lines split at "\n", with a margin; the
// image is as large as the text needs. font: a Pango description ("Noto Sans CJK SC 11").
ocr::Image RenderText(const std::string& text, const std::string& font, bool dark = false);

// Writes the image as PNG or JPEG (by the file name's ending).
void WriteImage(const ocr::Image& image, const std::string& path);

}  // namespace vesk::test
