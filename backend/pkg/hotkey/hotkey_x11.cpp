// Hotkeys as passive key grabs on the root window, on a connection owned by the
// hotkey thread. Wake-ups from other threads come through a self-pipe.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "backend/common/log.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/platform/x11/x11util_x11.h"

namespace vesk::hotkey {
namespace {

// The state bits compared when a press is matched. Lock and NumLock are left out, so a press with
// state ControlMask | LockMask still finds a grab stored as ControlMask.
constexpr unsigned kComboMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Finds the modifier bit NumLock is bound to, or 0 when it has none. The map holds eight rows of
// max_keypermod key codes, so a hit in row 4 gives 1 << 4 = 16, which is Mod2Mask.
unsigned FindNumLockMask(Display* dpy) {
  ::KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
  if (numlock == 0) return 0;
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == numlock) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Grabs are recorded in grabs_ by id, and GetMessage searches them to turn a key press back into
// its id. Only the pipe and quit_ are used from other threads; the display and grabs_ have no lock
// and belong to the hotkey thread.
class X11Hotkeys final : public Native {
 public:
  X11Hotkeys() {
    // Non-blocking on both ends: the draining read must stop at an empty pipe, and Wake must not
    // stall on a full one.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }

  ~X11Hotkeys() override {
    if (dpy_) XCloseDisplay(dpy_);
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }

  void Attach() override {
    if (dpy_) return;
    dpy_ = x11::OpenDisplay();
    if (!dpy_) {
      log::ErrLine("hotkey: cannot open the X display");
      return;
    }
    root_ = DefaultRootWindow(dpy_);
    unsigned numlock = FindNumLockMask(dpy_);
    // A grab matches the exact modifier state, so each combination is grabbed once for every state
    // of the two locks. Without a NumLock bit the last two variants would repeat the first two,
    // hence a count of 2.
    variants_[0] = 0;
    variants_[1] = LockMask;
    variants_[2] = numlock;
    variants_[3] = numlock | LockMask;
    variantCount_ = numlock ? 4 : 2;
    // Without detectable auto-repeat a held key reads as press, release, press...;
    // either way every press is a hotkey message, as on Windows.
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
  }

  bool RegisterGlobalHotkey(std::int32_t id, std::uint16_t vk, std::uint8_t modifiers) override {
    if (!dpy_ || grabs_.count(id)) return false;
    KeySym sym = x11::KeysymOfVk(vk);
    // Key code 0 is AnyKey to XGrabKey: it must never reach the server.
    ::KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code == 0) return false;
    unsigned mods = 0;
    if (modifiers & kModAlt) mods |= Mod1Mask;
    if (modifiers & kModControl) mods |= ControlMask;
    if (modifiers & kModShift) mods |= ShiftMask;
    if (modifiers & kModWin) mods |= Mod4Mask;
    // The server refuses a combination held by another client but not one this connection already
    // grabbed, so duplicates are caught here.
    for (const auto& [other, grab] : grabs_)
      if (grab.code == code && grab.mods == mods) return false;

    x11::ErrorTrap trap(dpy_);
    for (int i = 0; i < variantCount_; ++i)
      XGrabKey(dpy_, code, mods | variants_[i], root_, False, GrabModeAsync, GrabModeAsync);
    // Grab errors arrive asynchronously, so the outcome is known only after this sync.
    if (int err = trap.Sync()) {
      log::ErrLine("hotkey: grab refused, X error", err);
      // Undo the variants that did succeed; ungrabbing one we never got is harmless.
      for (int i = 0; i < variantCount_; ++i) XUngrabKey(dpy_, code, mods | variants_[i], root_);
      trap.Sync();
      return false;
    }
    grabs_[id] = {code, mods};
    return true;
  }

  bool UnregisterGlobalHotkey(std::int32_t id) override {
    auto it = grabs_.find(id);
    if (!dpy_ || it == grabs_.end()) return false;
    x11::ErrorTrap trap(dpy_);
    for (int i = 0; i < variantCount_; ++i)
      XUngrabKey(dpy_, it->second.code, it->second.mods | variants_[i], root_);
    bool ok = trap.Sync() == 0;
    // The id becomes free even when the server reported an error.
    grabs_.erase(it);
    return ok;
  }

  Message GetMessage() override {
    for (;;) {
      // Xlib may already have read events into its own queue, where poll on the socket would not
      // see them, so the queue is emptied before blocking.
      while (dpy_ && XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != KeyPress) continue;
        unsigned mods = ev.xkey.state & kComboMask;
        for (const auto& [id, grab] : grabs_)
          if (grab.code == ev.xkey.keycode && grab.mods == mods) return {Message::kHotkey, id};
      }
      // poll ignores a negative descriptor, so without a display only the pipe is watched.
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {dpy_ ? ConnectionNumber(dpy_) : -1, POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) return {Message::kQuit, 0};
      if (fds[0].revents & POLLIN) {
        char buf[64];
        // Draining everything merges several wake-ups into one message.
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        return {quit_.load() ? Message::kQuit : Message::kWake, 0};
      }
      if (quit_.load()) return {Message::kQuit, 0};
    }
  }

  void Wake() override {
    char c = 1;
    if (wake_[1] >= 0) (void)!write(wake_[1], &c, 1);
  }

  void Quit() override {
    // Set before the wake-up, so whoever reads the byte also sees the flag.
    quit_.store(true);
    Wake();
  }

 private:
  struct Grab {
    ::KeyCode code;
    unsigned mods;
  };
  Display* dpy_ = nullptr;
  Window root_ = 0;
  unsigned variants_[4] = {};
  int variantCount_ = 0;
  std::map<std::int32_t, Grab> grabs_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<Native> NewNative() { return std::make_unique<X11Hotkeys>(); }

}  // namespace vesk::hotkey
