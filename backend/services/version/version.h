#pragma once
#include <string>

namespace vesk::services {

// Dotted version comparison: "less", "large" or "equal" (a against b).
std::string CompareVersion(const std::string& a, const std::string& b);

}  // namespace vesk::services
