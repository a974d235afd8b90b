/*
 * Copies, atomically replaces and reads files through raw descriptors, turning each failure into
 * an Error that names the step and the path. Both writers send their bytes through WriteAll, and
 * ReadFile is ReadPieces with a callback that collects the pieces. System calls that fail get
 * their kind from errno, which has to be taken before a later close can change it. No state
 * outlives a call: each descriptor is opened and closed within one function.
 */
#include "backend/pkg/ospath/ospath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "backend/pkg/ospath/sync.h"

namespace vesk::ospath {
namespace {

// ENOTDIR, a path that runs through a plain file, counts as not found just like a missing name.
Error::Kind KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Error::Kind::kNotFound;
    case EACCES:
    case EPERM:
      return Error::Kind::kAccess;
    case EISDIR:
      return Error::Kind::kNotAFile;
    case EFBIG:
      return Error::Kind::kTooLarge;
    default:
      return Error::Kind::kOther;
  }
}

Error SysError(const std::string& op, const std::string& path, int err) {
  return Error(KindOf(err), op + " " + path + ": " + std::strerror(err));
}

Error WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  // write may take fewer bytes than asked: of 100 bytes with 60 taken, the next round sends 40
  // from data + 60. EINTR means nothing was taken, so the same range is tried again.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Error();
}

#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif
#ifndef O_NONBLOCK
constexpr int O_NONBLOCK = 0;  // Windows has no FIFOs at a path to block on
#endif

}  // namespace

Error Copy(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_BINARY);
  if (in < 0) return SysError("open", source, errno);
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_BINARY, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return SysError("open", destination, e);
  }
  Error first;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      first = SysError("read", source, errno);
      break;
    }
    if (n == 0) break;
    if (Error e = WriteAll(out, buf, static_cast<std::size_t>(n), destination)) {
      first = e;
      break;
    }
  }
  // close can report a write failure that was held back until now, so it counts too, unless an
  // earlier error is already kept.
  if (::close(out) != 0 && !first) first = SysError("close", destination, errno);
  ::close(in);
  return first;
}

Error WriteFileAtomic(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  fs::path target(path);
  // A bare name such as "a.txt" has no parent, so "." stands in; the temporary file must share the
  // target's folder for the rename to replace it in one step.
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device rd;
  std::string tmp =
      (dir / ("." + target.filename().string() + ".tmp-" + std::to_string(rd()))).string();
  // With O_EXCL a name already taken fails the open instead of writing into an existing file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0600);
  if (fd < 0) return SysError("open", tmp, errno);
  Error err = WriteAll(fd, bytes.data(), bytes.size(), tmp);
  // Flushed before the rename, or a crash could leave path naming incomplete content.
  if (!err && !SyncFile(fd)) err = SysError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = SysError("close", tmp, errno);
  if (!err) {
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) err = Error("rename " + tmp + " " + path + ": " + ec.message());
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable.
  SyncFolder(dir.string());
  return Error();
}

Error ReadPieces(const std::string& path, std::size_t limit,
                 const std::function<bool(std::string_view)>& piece) {
  // Without O_NONBLOCK opening a FIFO waits for a writer, for ever; anything but a
  // regular file is refused once it is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK);
  if (fd < 0) return SysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st starts zeroed, so a failed fstat gives false here and ends in the general refusal.
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    if (dir) return SysError("read", path, EISDIR);
    return Error(Error::Kind::kNotAFile, "read " + path + ": not a regular file");
  }
  std::size_t total = 0;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return SysError("read", path, e);
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // Checked before the piece is handed on: exactly limit bytes pass, one more is refused.
    if (total > limit) {
      ::close(fd);
      return Error(Error::Kind::kTooLarge,
                   "read " + path + ": file larger than " + std::to_string(limit >> 20) + " MiB");
    }
    // Stopping early at the callback's wish is a success, not an error.
    if (!piece(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return Error();
}

Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  std::string data;
  if (Error err = ReadPieces(path, limit, [&data](std::string_view piece) {
        data.append(piece);
        return true;
      }))
    return err;
  return data;
}

}  // namespace vesk::ospath
