#pragma once
// Text recognition from the command line and the language a recognition uses.
#include <cstdio>
#include <optional>
#include <string>

#include "backend/config/settings.h"

namespace vesk::services {

// The source-language code a recognition reads: the local recogniser's own
// choice in the "OCR" list when set, else the translation's source language.
std::string OcrLanguage(const config::SettingsForm& doc);

// Prints the text recognised in an image file and a line end. Exit status: 0 with
// text, 1 when there is none or the file cannot be read (the reason on err). Runs
// the configuration step for the language choice; opens no window, saves nothing.
int RunOcrCommand(const std::string& path, const std::optional<std::string>& from, std::FILE* out,
                  std::FILE* err);

}  // namespace vesk::services
