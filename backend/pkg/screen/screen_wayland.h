#pragma once
// The screenshot on a native Wayland session (Linux only): the desktop portal's
// Screenshot interface, which lets the user pick the region where the desktop can.
#include "backend/pkg/screen/screen.h"

namespace vesk::screen {

Result<std::optional<Shot>> SelectRegionThroughPortal(std::stop_token stop,
                                                      const std::function<void()>& shown);

}  // namespace vesk::screen
