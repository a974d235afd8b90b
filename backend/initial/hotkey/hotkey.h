#pragma once
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "backend/config/settings.h"
#include "backend/pkg/hotkey/desktop.h"
#include "backend/pkg/hotkey/hotkey.h"

namespace vesk::initial {

// The hotkey start-up task over registry: waits, registers every non-empty binding
// of the hotkey section, calls registered (the failures are in the registry by
// then), installs handler and runs the hotkey message loop; returns when the loop
// ends, or at once when stop is requested during the wait.
void RunHotkeyTask(hotkey::Registry& registry, std::chrono::milliseconds wait,
                   hotkey::Handler handler, std::stop_token stop = {},
                   const std::function<void()>& registered = nullptr);

// The bindings proposed to a desktop that binds hotkeys itself: every row under
// its label, with our combination as the preferred trigger.
std::vector<hotkey::Shortcut> WantedShortcuts(const config::SettingsForm& doc);
// The start-up task there: waits, proposes the bindings, records what the desktop
// granted for the hotkey page and passes activations to handler until stop.
void RunDesktopShortcuts(hotkey::DesktopShortcuts& desktop, std::chrono::milliseconds wait,
                         const hotkey::Handler& handler, std::stop_token stop = {});

// That task on a thread of its own: one thread for the life of the loop, since the
// OS hands a grab's presses only to the thread that made it.
class HotkeyLoop {
 public:
  HotkeyLoop(hotkey::Registry& registry, std::chrono::milliseconds wait, hotkey::Handler handler,
             std::function<void()> registered = nullptr);
  ~HotkeyLoop() { Stop(); }
  HotkeyLoop(const HotkeyLoop&) = delete;
  HotkeyLoop& operator=(const HotkeyLoop&) = delete;

  // Ends the wait or the loop and waits for the thread.
  void Stop();

 private:
  std::jthread thread_;
};

}  // namespace vesk::initial
