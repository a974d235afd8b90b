/*
 * Gives the fixed answers for Windows, with the same keys as the Linux variant so that readers
 * need no special case; nothing is queried.
 */
#include "backend/pkg/wayland/support.h"

namespace vesk::wayland {

nlohmann::json DesktopSupport() {
  return {{"session", "windows"},
          {"keepAbove", true},
          {"hotkeys",
           {{"mode", "keys"},
            {"granted", nlohmann::json::array()},
            {"error", ""},
            {"configurable", false}}},
          {"command", kSelectionCommand},
          {"selection", "copy"},
          {"watcher", "mouse"},
          {"appRules", true},
          {"screenshot", "overlay"}};
}

}  // namespace vesk::wayland
