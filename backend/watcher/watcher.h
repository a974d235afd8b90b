#pragma once
#include "backend/common/shell.h"

namespace vesk::watcher {

// Starts the selection watcher and its mouse poller; returns at once.
void Start(Shell* ctx);

}  // namespace vesk::watcher
