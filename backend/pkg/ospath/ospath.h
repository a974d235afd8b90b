#pragma once
#include <string>

#include "backend/common/error.h"

namespace vesk::ospath {

// Copies a file's bytes; the destination is created readable and writable by the
// user only and is not truncated.
Error Copy(const std::string& source, const std::string& destination);

// Replaces path's content atomically: a temporary file in the same folder, flushed
// to disk, renamed over path. Created readable and writable by the user only.
Error WriteFileAtomic(const std::string& path, const std::string& bytes);

// Reads a whole file, refusing files larger than limit bytes.
Result<std::string> ReadFile(const std::string& path, std::size_t limit = 64u << 20);

// The running program's own file, symbolic links resolved, whatever the current
// folder or the name it was started by (a bare name found through PATH, a menu
// entry, a link in /usr/bin); fallback when the system cannot say.
std::string ExecutablePath(const std::string& fallback);

}  // namespace vesk::ospath
