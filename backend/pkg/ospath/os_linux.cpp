#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backend/pkg/ospath/os.h"
#include "backend/pkg/ospath/sync.h"

namespace vesk::ospath {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::string MakeOwnerOnly(const std::string& path) {
  // Without blocking: a pipe at the path would hold the open until a reader came.
  // A link is never followed: its target is someone else's file to leave alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ELOOP) return path + ": a symbolic link, refused";
  if (fd < 0) return "create " + path + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return path + ": not a regular file";
  }
  int rc = ::fchmod(fd, 0600);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return "chmod " + path + ": " + std::strerror(e);
  return "";
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

bool IsWindows() { return false; }

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace vesk::ospath
