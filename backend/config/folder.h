#pragma once
// Where the settings document lives, published by the configuration step for the
// parts that keep files beside it (downloaded installers).
#include <string>

namespace vesk::config {

// The folder of the configuration file; empty before its path is set.
std::string ConfigFolder();
// The configuration file's own name ("configV3.json" or "devConfigV3.json").
std::string ConfigFileName();

}  // namespace vesk::config
