#pragma once
#include <string>

namespace vesk::config {

// Dotted version comparison: "less", "large" or "equal" (a against b).
std::string CompareVersion(const std::string& a, const std::string& b);

}  // namespace vesk::config
