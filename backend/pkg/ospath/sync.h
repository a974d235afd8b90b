#pragma once
// Flushing to disk, which only some systems offer for files and folders.
#include <string>

namespace vesk::ospath {

// Flushes an open file's data; false (errno set) when the system refused.
bool SyncFile(int fd);
// Makes a rename in folder durable where the system needs that; best effort.
void SyncFolder(const std::string& folder);

}  // namespace vesk::ospath
