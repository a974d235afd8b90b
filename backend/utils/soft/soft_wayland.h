#pragma once
// The foreground application on a native Wayland session (Linux only).
#include <memory>

#include "backend/pkg/wayland/wayland.h"
#include "backend/utils/soft/soft.h"

namespace vesk::soft {

// The application id of the toplevel the compositor reports activated; our own
// windows carry ownAppId or the program's file name. Empty where the compositor lists no toplevels.
std::unique_ptr<Source> NewWayland(wayland::Connection& connection, std::string ownAppId);

}  // namespace vesk::soft
