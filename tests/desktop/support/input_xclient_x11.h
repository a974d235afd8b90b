#pragma once
// Another X client for the desktop tests: synthesised key presses and probes of
// who holds a key grab.
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vesk::input_testing {

class XClient {
 public:
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* display() const { return dpy_; }

  // Presses the modifiers in order and the key, releases in reverse (XTest).
  void PressCombo(const std::vector<KeySym>& modifiers, KeySym key);
  // Taps a key once (for the lock keys).
  void Tap(KeySym key);

  // Tries to grab (key, modifier mask) on the root window; the X error code (0
  // when the grab was free). A successful probe grab is released at once.
  int ProbeGrab(KeySym key, unsigned mods);
  // Holds the grab until Release or the end of this client; the X error code.
  int HoldGrab(KeySym key, unsigned mods);
  void ReleaseGrab(KeySym key, unsigned mods);

 private:
  Display* dpy_ = nullptr;
};

// True when tests can use an X display.
bool HaveDisplay();

// xclip takes the clipboard with text and serves it from the background until
// another client takes it (it then exits, or ends with the display). False when
// the clipboard did not come to hold it.
bool XclipSet(const std::string& text);
// The clipboard's content in the given target, read by xclip.
std::string XclipGet(const std::string& target = "UTF8_STRING");

}  // namespace vesk::input_testing
