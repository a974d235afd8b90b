/*
 * Describes what a Linux session can do, as JSON. The X11 answers are filled in first and returned
 * as they are on X11. On Wayland they are then overwritten by what the shared compositor
 * connection and the portal report.
 */
#include "backend/pkg/wayland/support.h"

#include "backend/pkg/hotkey/desktop.h"
#include "backend/pkg/wayland/portal.h"
#include "backend/pkg/wayland/wayland.h"

namespace vesk::wayland {

nlohmann::json DesktopSupport() {
  // A copy, so the mode can be adjusted below for this answer alone.
  hotkey::DesktopHotkeys hotkeys = hotkey::CurrentDesktopHotkeys();
  const bool wayland = Active();
  // Before the start-up hotkey step has run, the portal tells what it will find.
  if (wayland && hotkeys.mode == "keys")
    hotkeys.mode = portal::Version(portal::Bus(), "org.freedesktop.portal.GlobalShortcuts")
                       ? "portal"
                       : "command";
  nlohmann::json granted = nlohmann::json::array();
  for (const auto& s : hotkeys.granted)
    granted.push_back({{"name", s.name}, {"description", s.description}, {"trigger", s.trigger}});
  nlohmann::json out = {
      {"session", wayland ? "wayland" : "x11"},
      {"keepAbove", !wayland},
      {"hotkeys",
       {{"mode", hotkeys.mode},
        {"granted", granted},
        {"error", hotkeys.error},
        {"configurable", hotkeys.configurable}}},
      {"command", kSelectionCommand},
      {"selection", "copy"},
      {"watcher", "mouse"},
      {"appRules", true},
      {"screenshot", "overlay"},
  };
  if (!wayland) return out;
  // Null when the compositor could not be reached; selection and watcher then become "none" and
  // appRules false.
  Connection* c = Shared();
  const bool dataControl = c && c->DataControl();
  out["selection"] = dataControl ? "primary" : "none";
  out["watcher"] = dataControl ? "primary" : "none";
  out["appRules"] = c && c->Toplevels();
  // Any version other than 0 counts as offered. The query blocks until the portal answers or the
  // call times out.
  out["screenshot"] =
      portal::Version(portal::Bus(), "org.freedesktop.portal.Screenshot") ? "portal" : "none";
  return out;
}

}  // namespace vesk::wayland
