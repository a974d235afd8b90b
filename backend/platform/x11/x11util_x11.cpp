/*
 * Translates Windows virtual-key codes to X keysyms, opens display connections and collects X
 * errors for one connection at a time. An ErrorTrap holds g_trap_mu from constructor to
 * destructor, so the globals TrapHandler works on belong to a single trap. The mutex is not
 * recursive: a thread must end one trap before it starts another.
 */
#include "backend/platform/x11/x11util_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <mutex>
#include <utility>

namespace vesk::x11 {
namespace {

std::mutex g_trap_mu;
Display* g_trapped = nullptr;
int g_first_error = 0;
XErrorHandler g_previous = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (display == g_trapped) {
    // Later errors are often consequences of the first, so only the first is kept until Sync
    // resets it.
    if (g_first_error == 0) g_first_error = event->error_code;
    return 0;
  }
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

KeySym KeysymOfVk(std::uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  // F1 to F24: 0x87 - 0x70 = 23, which gives XK_F24.
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  static const std::pair<std::uint16_t, KeySym> kNamed[] = {
      {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0C, XK_Clear}, {0x0D, XK_Return},
      {0x10, XK_Shift_L},   {0x11, XK_Control_L}, {0x12, XK_Alt_L}, {0x13, XK_Pause},
      {0x14, XK_Caps_Lock}, {0x1B, XK_Escape},    {0x20, XK_space}, {0x21, XK_Prior},
      {0x22, XK_Next},      {0x23, XK_End},       {0x24, XK_Home},  {0x25, XK_Left},
      {0x26, XK_Up},        {0x27, XK_Right},     {0x28, XK_Down},  {0x29, XK_Select},
      {0x2A, XK_Print},     {0x2B, XK_Execute},   {0x2C, XK_Print}, {0x2D, XK_Insert},
      {0x2E, XK_Delete},    {0x2F, XK_Help},
  };
  for (const auto& [code, sym] : kNamed)
    if (code == vk) return sym;
  return NoSymbol;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  g_trap_mu.lock();
  // Errors of requests sent before the trap must still reach the old handler, so they are drained
  // before the switch.
  XSync(display_, False);
  g_trapped = display_;
  g_first_error = 0;
  previous_ = XSetErrorHandler(TrapHandler);
  g_previous = previous_;
}

ErrorTrap::~ErrorTrap() {
  // Errors still on their way must arrive while TrapHandler is installed.
  XSync(display_, False);
  XSetErrorHandler(previous_);
  g_trapped = nullptr;
  g_previous = nullptr;
  g_trap_mu.unlock();
}

int ErrorTrap::Sync() {
  XSync(display_, False);
  int code = g_first_error;
  g_first_error = 0;
  return code;
}

Display* OpenDisplay() {
  static std::once_flag once;
  // XInitThreads has to come before the other Xlib calls, and once is enough.
  std::call_once(once, [] { XInitThreads(); });
  return XOpenDisplay(nullptr);
}

}  // namespace vesk::x11
