#pragma once
#include "backend/common/shell.h"

namespace vesk::watcher {

// Starts the selection watcher and its mouse poller; returns at once. Later calls
// do nothing.
void Start(Shell* ctx);

// The watcher itself: starts the poller and runs the watcher loop; never returns.
[[noreturn]] void ListenMouse(Shell* ctx);

}  // namespace vesk::watcher
