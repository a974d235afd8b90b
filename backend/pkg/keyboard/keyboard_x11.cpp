// Key injection through the XTest extension, on a connection of its own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

#include "backend/common/log.h"
#include "backend/pkg/keyboard/keyboard.h"
#include "backend/platform/x11/x11util_x11.h"

namespace vesk::keyboard {
namespace {

class XTestInjector final : public Injector {
 public:
  void Send(const std::vector<KeyInput>& inputs) override {
    std::lock_guard lock(mu_);
    if (!Connect()) return;
    x11::ErrorTrap trap(dpy_);
    for (const auto& in : inputs) {
      KeySym sym = x11::KeysymOfVk(in.vk);
      ::KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
      // No key carries code 0 here; the transition is dropped as the server would refuse it.
      if (code == 0) continue;
      XTestFakeKeyEvent(dpy_, code, in.up ? False : True, CurrentTime);
    }
    trap.Sync();
  }

 private:
  bool Connect() {
    if (dpy_) return true;
    if (tried_) return false;
    tried_ = true;
    dpy_ = x11::OpenDisplay();
    int ev, err, major, minor;
    if (dpy_ && !XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) {
      log::Line("keyboard: the X server has no XTEST extension");
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
    }
    return dpy_ != nullptr;
  }

  std::mutex mu_;
  Display* dpy_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<Injector> NewNative() { return std::make_unique<XTestInjector>(); }

}  // namespace vesk::keyboard
