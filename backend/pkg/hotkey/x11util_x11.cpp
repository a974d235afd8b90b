/*
 * Translates virtual-key codes to X keysyms, opens displays and catches X protocol errors. Xlib
 * has one error handler per process, so an ErrorTrap owns it, under a mutex, from construction to
 * destruction; errors from other displays go on to the previous handler.
 */
#include "backend/pkg/hotkey/x11util_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <mutex>

namespace vesk::x11 {
namespace {

// Held for a trap's whole life: a second trap waits, and one nested on the same thread would
// deadlock.
std::mutex g_trap_mu;
Display* g_trapped = nullptr;
int g_first_error = 0;
XErrorHandler g_previous = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (display == g_trapped) {
    // Only the first error is kept; 0 means none.
    if (g_first_error == 0) g_first_error = event->error_code;
    return 0;
  }
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

// Ranges map by offset: 0x87 is 23 past 0x70, giving XK_F24. Letters give the lower-case keysym,
// unknown codes NoSymbol.
KeySym KeysymOfVk(std::uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0C: return XK_Clear;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x29: return XK_Select;
    case 0x2A: return XK_Print;
    case 0x2B: return XK_Execute;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x2F: return XK_Help;
    default: return NoSymbol;
  }
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  g_trap_mu.lock();
  // Errors of earlier requests still reach the old handler.
  XSync(display_, False);
  g_trapped = display_;
  g_first_error = 0;
  previous_ = XSetErrorHandler(TrapHandler);
  g_previous = previous_;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
  g_trapped = nullptr;
  g_previous = nullptr;
  g_trap_mu.unlock();
}

// Waits for the server, then returns and clears the code, so each call covers the requests since
// the last.
int ErrorTrap::Sync() {
  XSync(display_, False);
  int code = g_first_error;
  g_first_error = 0;
  return code;
}

Display* OpenDisplay() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
  return XOpenDisplay(nullptr);
}

}  // namespace vesk::x11
