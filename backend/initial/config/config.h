#pragma once
// The configuration step: where the settings live and what the in-memory
// document starts with (first-run copy, version merge, replacement).
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"

namespace vesk::initial {

struct Paths {
  std::string defaultFileName;  // "default.json" or "devDefault.json"
  std::string configFileName;   // "configV3.json" or "devConfigV3.json"
  std::string exeFolder;
  std::string rootPath;
  std::string defaultPath;
  std::string configFolder;
  std::string configFilePath;
};

// The program path as given in the first command-line word; set by main.
void SetProgramPath(const std::string& argv0);

// Resolves the paths, creates the configuration folder and publishes the
// configuration file path to the settings store.
Error initPath();
// The resolved paths; empty before initPath succeeded.
Paths GetPaths();
// For tests: override the home folder (empty restores the real one).
void SetHomeOverride(const std::string& home);

// Resolves the paths and loads the document into the process-wide store. The
// error text is what start-up's notice shows.
Error Config();

}  // namespace vesk::initial
