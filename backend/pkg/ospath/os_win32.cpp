#include <cstdlib>

#include "backend/pkg/ospath/os.h"
#include "backend/pkg/ospath/sync.h"

namespace vesk::ospath {

std::string HomeFolder() {
  const char* home = std::getenv("USERPROFILE");
  return home ? home : "";
}

std::string MakeOwnerOnly(const std::string& /*path*/) { return ""; }

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

bool IsWindows() { return true; }

// No fsync in the C runtime here: files and renames are left to the system, as before.
bool SyncFile(int) { return true; }
void SyncFolder(const std::string&) {}

}  // namespace vesk::ospath
