#pragma once
// Small X11 helpers shared by the desktop facilities that talk to the X server
// (hotkeys, key injection, the clipboard, the screenshot overlay).
#include <X11/Xlib.h>

#include <cstdint>

namespace vesk::x11 {

// The keysym of a Windows virtual-key code; NoSymbol when there is none.
KeySym KeysymOfVk(std::uint16_t vk);

// Catches the X errors of one connection for a short sequence of requests. The
// handler is process-wide, so traps are taken one at a time and errors of other
// connections go to the handler that was there before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to process everything sent so far; the first error code
  // seen since the trap began (0 when none), then starts counting afresh.
  int Sync();

 private:
  Display* display_;
  XErrorHandler previous_;
};

// Opens a connection of its own; thread support is switched on first.
Display* OpenDisplay();

}  // namespace vesk::x11
