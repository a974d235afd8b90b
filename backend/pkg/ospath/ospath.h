#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "backend/common/error.h"

namespace vesk::ospath {

// Copies a file's bytes; the destination is created readable and writable by the
// user only and is not truncated.
Error Copy(const std::string& source, const std::string& destination);

// Replaces path's content atomically: a temporary file in the same folder, flushed
// to disk, renamed over path. Created readable and writable by the user only.
Error WriteFileAtomic(const std::string& path, const std::string& bytes);

// Hands a file's bytes to piece as they are read, until piece answers false; refuses
// files larger than limit bytes (the pieces before the refusal were handed on).
Error ReadPieces(const std::string& path, std::size_t limit,
                 const std::function<bool(std::string_view)>& piece);

// Reads a whole file, refusing files larger than limit bytes.
Result<std::string> ReadFile(const std::string& path, std::size_t limit = 64u << 20);

// The running program's own file, symbolic links resolved, whatever the current
// folder or the name it was started by (a bare name found through PATH, a menu
// entry, a link in /usr/bin); fallback when the system cannot say.
std::string ExecutablePath(const std::string& fallback);

}  // namespace vesk::ospath
