#pragma once
// The clipboard on a native Wayland session (Linux only).
#include <memory>

#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/pkg/wayland/wayland.h"

namespace vesk::pasteboard {

// The clipboard through connection's data-control, and the selection (PRIMARY)
// read without a key press.
std::unique_ptr<Clipboard> NewWayland(wayland::Connection& connection);

}  // namespace vesk::pasteboard
