/*
 * Finds the running program by reading the /proc/self/exe link, with fallback on an error or empty
 * result.
 */
#include <filesystem>
#include <system_error>

#include "backend/pkg/ospath/ospath.h"

namespace vesk::ospath {

std::string ExecutablePath(const std::string& fallback) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec || self.empty() ? fallback : self.string();
}

}  // namespace vesk::ospath
