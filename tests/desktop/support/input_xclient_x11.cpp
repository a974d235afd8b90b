/*
 * Opens a second X connection for synthesised keys and key grabs, and passes clipboard text
 * through xclip run in a shell. The key methods share that connection and turn keysyms into its
 * keycodes before each request. ProbeGrab is a HoldGrab followed by a ReleaseGrab, and XclipSet
 * polls through XclipGet.
 */
#include "desktop/support/input_xclient_x11.h"

#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "backend/platform/x11/x11util_x11.h"

namespace vesk::input_testing {

bool HaveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

XClient::XClient() { dpy_ = x11::OpenDisplay(); }

XClient::~XClient() {
  if (dpy_) XCloseDisplay(dpy_);
}

void XClient::PressCombo(const std::vector<KeySym>& modifiers, KeySym key) {
  std::vector<KeyCode> codes;
  for (KeySym m : modifiers) codes.push_back(XKeysymToKeycode(dpy_, m));
  codes.push_back(XKeysymToKeycode(dpy_, key));
  // For Control_L and c this presses Control_L, then c, and the loop below releases c, then
  // Control_L, so the modifier is down for the whole key press.
  for (KeyCode c : codes) XTestFakeKeyEvent(dpy_, c, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
  XSync(dpy_, False);
}

void XClient::Tap(KeySym key) { PressCombo({}, key); }

int XClient::HoldGrab(KeySym key, unsigned mods) {
  // The product's trap, so that the process-wide error handler is taken in turn.
  x11::ErrorTrap trap(dpy_);
  XGrabKey(dpy_, XKeysymToKeycode(dpy_, key), mods, DefaultRootWindow(dpy_), False, GrabModeAsync,
           GrabModeAsync);
  // XGrabKey has no reply, so a refused grab shows only as a later X error. The sync has to come
  // while the trap is still in place.
  return trap.Sync();
}

void XClient::ReleaseGrab(KeySym key, unsigned mods) {
  XUngrabKey(dpy_, XKeysymToKeycode(dpy_, key), mods, DefaultRootWindow(dpy_));
  XSync(dpy_, False);
}

int XClient::ProbeGrab(KeySym key, unsigned mods) {
  int err = HoldGrab(key, mods);
  if (!err) ReleaseGrab(key, mods);
  return err;
}

bool XclipSet(const std::string& text) {
  FILE* p = popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  if (!p) return false;
  std::fwrite(text.data(), 1, text.size(), p);
  pclose(p);
  // Up to 100 tries with 50 ms between them, so about 5 seconds plus the time of the xclip calls.
  for (int i = 0; i < 100; ++i) {
    if (!XclipGet("TARGETS").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string XclipGet(const std::string& target) {
  std::string out;
  std::string command = "timeout 10 xclip -selection clipboard -o -t " + target + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace vesk::input_testing
