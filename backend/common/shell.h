#pragma once
// The window shell as the back end sees it: events to the page and the few
// window operations the back end needs. The window core (shell/window_core.h)
// implements it for both windows; tests use fakes.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "backend/common/error.h"

namespace vesk {

class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers an event to the page's current subscribers; args is a JSON array of
  // positional arguments. Safe from any thread; dropped when nobody listens.
  virtual void Emit(const std::string& name, const nlohmann::json& args) = 0;

  // Restores a minimised window, shows it, brings it to the front with keyboard focus.
  virtual void ShowWindow() = 0;

  // Hides the window; it stays alive and ShowWindow brings it back.
  virtual void HideWindow() {}

  // True when the page listens for the event now (it subscribes once loaded).
  virtual bool Listening(const std::string& /*event*/) { return true; }

  // Ends the program as the tray's quit does: the settings are saved first. Safe
  // from any thread; returns at once.
  virtual void Quit() {}

  // True when the desktop shows the program's tray icon, so a hidden window can
  // be reached again.
  virtual bool TrayShown() { return false; }

  // Puts the tray menu's selection-translation check item in step with the switch.
  virtual void SetTrayListen(bool /*on*/) {}

  // A desktop notification outside the window.
  virtual void Notify(const std::string& /*title*/, const std::string& /*body*/) {}

  // Width and height, and x and y, in pixels.
  virtual std::pair<int, int> WindowSize() = 0;
  virtual std::pair<int, int> WindowPosition() = 0;

  // Modal Yes/No question box on the window with "是" as default; returns when answered.
  // The answer: true for yes.
  virtual bool Dialog(const std::string& title, const std::string& message) = 0;

  // Folder chooser; empty text when cancelled or failed.
  virtual std::string SelectFolder(const std::string& title, const std::string& start) = 0;

  // Shows a folder in the desktop's file manager.
  virtual Error OpenFolder(const std::string& /*path*/) {
    return Error("this window cannot open folders");
  }

  // Gives the window this size and puts it at x, y when it lies wholly on one
  // screen there, else centres it.
  virtual void PlaceWindow(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}

  // The document's theme ("light", "dark" or "auto") is known: the window takes
  // that background and may show before the page has painted.
  virtual void SetTheme(const std::string& /*theme*/) {}

  // File chooser: save (name suggested, an existing file confirmed) or open; empty
  // text when cancelled, failed or not offered by this shell.
  virtual std::string SelectFile(const std::string& /*title*/, const std::string& /*name*/,
                                 bool /*save*/) {
    return "";
  }
};

}  // namespace vesk
