#pragma once
// The desktop window: one framed window with the embedded page, the bridge to
// the back end, and the window operations of the Shell interface. The behaviour is
// window_core.h's; window_gtk.cpp and window_win32.cpp are the platforms' glue.
#include <cstdint>
#include <functional>
#include <string>

#include "backend/common/error.h"
#include "backend/common/shell.h"
#include "backend/shell/bridge.h"

namespace vesk::shell {

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  // Called once on a thread of its own when the window exists (the page may still load).
  std::function<void(Shell*)> startup;
  // Called on the window thread when the user closes the window; true keeps it open.
  std::function<bool(Shell*)> beforeClose;
  // Called when the process is asked to end without a close (a terminating
  // signal, the end of the desktop session): keep what must survive.
  std::function<void(Shell*)> beforeExit;
  // The tray menu's selection-translation item was switched by the user.
  std::function<void(Shell*, bool)> trayListen;
  // Seconds the window stays hidden before its view is released (0 at once,
  // negative never); asked at each hide.
  std::function<int()> releaseViewAfter;
  // The round of the newest text sent to the engines (services::LatestRound).
  std::function<std::uint64_t()> currentRound;
  // The page's calls; the window adds its own operations (docs/bridge.md).
  MethodTable methods;
};

// Runs the window until it has closed. Fails when no window can be opened.
Error Run(WindowOptions options);

}  // namespace vesk::shell
