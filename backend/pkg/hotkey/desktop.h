#pragma once
// Hotkeys that the desktop binds for us instead of our own key grabs (on Wayland
// the desktop portal's GlobalShortcuts), and what the hotkey page says about them.
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/pkg/hotkey/hotkey.h"

namespace vesk::hotkey {

// A binding under its row name; description is the row's label; trigger is ours
// as a preference when proposed, the desktop's description of it when granted.
struct Shortcut {
  std::string name, description, trigger;
  bool operator==(const Shortcut&) const = default;
};

class DesktopShortcuts {
 public:
  virtual ~DesktopShortcuts() = default;
  // Proposes the bindings; the desktop asks the user and answers with the ones
  // granted. Waits for that answer.
  virtual Result<std::vector<Shortcut>> Bind(const std::vector<Shortcut>& wanted) = 0;
  // Calls handler with the name of each activated binding until stop.
  virtual void Listen(const Handler& handler, std::stop_token stop) = 0;
  // Whether the desktop has a dialog for changing them, and opening it (after Bind).
  virtual bool CanConfigure() = 0;
  virtual Error Configure() = 0;
};

// The desktop's shortcuts where it offers them; null where our own key grabs
// serve (X11, Windows) or nothing can (a Wayland desktop without the portal).
std::unique_ptr<DesktopShortcuts> NewDesktopShortcuts();

// How hotkeys work on this desktop, for the hotkey page.
struct DesktopHotkeys {
  // "keys": our own key grabs; "portal": the desktop binds them (granted below);
  // "command": the user binds the command in the desktop's own settings.
  std::string mode = "keys";
  std::vector<Shortcut> granted;
  std::string error;
  // The desktop can open its own dialog for changing them (ConfigureDesktopShortcuts).
  bool configurable = false;
};
DesktopHotkeys CurrentDesktopHotkeys();
// Opens the desktop's own dialog for changing the granted bindings; an error that
// says where to change them instead when the desktop has no such dialog.
Error ConfigureDesktopShortcuts();
void SetDesktopHotkeys(DesktopHotkeys state);
// The desktop whose dialog ConfigureDesktopShortcuts opens, while it is bound; null
// for none.
void SetDesktopConfigurer(DesktopShortcuts* desktop);

// Our hotkey text in the shortcut form desktops take ("Ctrl+Shift+P" gives
// "CTRL+SHIFT+p"); "" for an empty text.
std::string PortalTrigger(const std::string& keys);

}  // namespace vesk::hotkey
