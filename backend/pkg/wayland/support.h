#pragma once
// What this desktop lets the program do, for the pages that explain it.
#include <nlohmann/json.hpp>

namespace vesk::wayland {

// The command a desktop's own shortcut settings bind where no hotkey can be
// taken by the program.
inline constexpr const char* kSelectionCommand = "vesk-translator --selection";

// {"session": "x11" | "wayland" | "windows",
//  "keepAbove": the window can keep itself above others,
//  "hotkeys": {"mode": "keys" | "portal" | "command", "granted": [{name, description,
//              trigger}], "error": text, "configurable": the desktop has a dialog for
//              changing them}, "command": the command to bind,
//  "selection": "copy" (a copy key press) | "primary" (read without one) | "none",
//  "watcher": "mouse" | "primary" | "none",
//  "appRules": the focused application is known, so per-application rules apply,
//  "screenshot": "overlay" | "portal" | "none"}
nlohmann::json DesktopSupport();

}  // namespace vesk::wayland
