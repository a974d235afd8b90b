#pragma once
#include <string>

namespace vesk::config {

// Dotted version comparison: "less", "large" or "equal" (a against b).
std::string CompareVersion(const std::string& a, const std::string& b);

// The running program's version: its default document's, which the build writes,
// as the configuration step read it (before that, the settings document's). Never
// what a settings file or the page says.
std::string RunningVersion();
void SetRunningVersion(const std::string& version);

}  // namespace vesk::config
