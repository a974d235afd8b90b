// Real grabs on a real X server: a synthesised press fires the hotkey, a grab
// another client holds is refused.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "backend/common/blocking_queue.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/platform/x11/x11util_x11.h"
#include "desktop/support/input_xclient_x11.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::hotkey {
namespace {

using input_testing::XClient;
using namespace std::chrono_literals;

constexpr int kBadAccess = 10;

// A display of this program's own: its key presses reach no other test's windows.
const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

class RealHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_DESKTOP();
    // Every press is a second later than the one before, so none is a debounced repeat.
    registry_ = std::make_unique<Registry>(
        NewNative(),
        [t = std::make_shared<std::atomic<std::int64_t>>(0)] { return t->fetch_add(1000) + 1000; });
    std::promise<void> bound;
    thread_ = std::thread([&] {
      registry_->BindThread();
      registry_->SetHandler([this](const std::string& name) { fired_.Put(name); });
      bound.set_value();
      registry_->ListenEvent();
    });
    bound.get_future().wait();
    ASSERT_NE(user_.display(), nullptr);
  }
  void TearDown() override {
    if (thread_.joinable()) {
      registry_->Quit();
      thread_.join();
    }
  }
  std::optional<std::string> Fired(std::chrono::milliseconds wait = 3s) {
    return fired_.TakeFor(wait);
  }

  std::unique_ptr<Registry> registry_;
  std::thread thread_;
  BlockingQueue<std::string> fired_{100};
  XClient user_;
};

TEST_F(RealHotkeys, SynthesisedPressFiresWhateverTheLockKeys) {
  ASSERT_FALSE(registry_->RegisterHotkey("translate", "Ctrl+Shift+P"));
  struct Case {
    const char* what;
    KeySym lock;
  } cases[] = {{"no lock", NoSymbol}, {"caps lock on", XK_Caps_Lock}, {"num lock on", XK_Num_Lock}};
  for (const auto& c : cases) {
    if (c.lock != NoSymbol) user_.Tap(c.lock);
    user_.PressCombo({XK_Control_L, XK_Shift_L}, XK_p);
    EXPECT_EQ(Fired(), "translate") << c.what;
    if (c.lock != NoSymbol) user_.Tap(c.lock);
  }
  // Other combinations of the same key do not fire.
  user_.PressCombo({XK_Control_L}, XK_p);
  user_.PressCombo({XK_Shift_L}, XK_p);
  EXPECT_FALSE(Fired(400ms));
}

TEST_F(RealHotkeys, GrabHeldByAnotherClientIsRefusedAndLeavesNothingBehind) {
  XClient other, probe;
  // The other client holds the full combination, or only its Caps Lock variant.
  ASSERT_EQ(other.HoldGrab(XK_w, Mod1Mask), 0);
  ASSERT_EQ(other.HoldGrab(XK_q, Mod1Mask | LockMask), 0);
  for (const char* keys : {"Alt+W", "Alt+Q"}) {
    Error err = registry_->RegisterHotkey("ocr", keys);
    ASSERT_TRUE(err) << keys;
    EXPECT_EQ(err.message(), "unable to register global hotkey, status: 0\n");
  }
  // The variants that had been granted were given back.
  EXPECT_EQ(probe.ProbeGrab(XK_q, Mod1Mask), 0);
  other.ReleaseGrab(XK_q, Mod1Mask | LockMask);
  EXPECT_FALSE(registry_->RegisterHotkey("ocr", "Alt+Q"));
  EXPECT_EQ(probe.ProbeGrab(XK_q, Mod1Mask | LockMask), kBadAccess);
}

TEST_F(RealHotkeys, ReRegistrationMovesTheActionToTheNewCombination) {
  XClient probe;
  ASSERT_FALSE(registry_->RegisterHotkey("translate", "Ctrl+Shift+P"));
  // From another thread, as the page does; the grab itself happens on the hotkey thread.
  auto replaced = std::async(std::launch::async,
                             [&] { return registry_->RegisterHotkey("translate", "Ctrl+Alt+T"); });
  ASSERT_FALSE(replaced.get());
  user_.PressCombo({XK_Control_L, XK_Shift_L}, XK_p);
  EXPECT_FALSE(Fired(400ms));
  user_.PressCombo({XK_Control_L, XK_Alt_L}, XK_t);
  EXPECT_EQ(Fired(), "translate");
  EXPECT_EQ(probe.ProbeGrab(XK_p, ControlMask | ShiftMask), 0);
  EXPECT_EQ(probe.ProbeGrab(XK_t, ControlMask | Mod1Mask), kBadAccess);

  // Names outside the key table reach the server as nothing: refused, no stray grab.
  Error err = registry_->RegisterHotkey("ocr", "Alt+F25");
  ASSERT_TRUE(err);
  EXPECT_EQ(probe.ProbeGrab(XK_a, Mod1Mask), 0);
}

TEST_F(RealHotkeys, EveryKeyOfTheTableIsGrabbedWhenTheKeyboardHasIt) {
  // "print" is left out: it and "print_screen" are the one Print key here.
  std::vector<std::string> names = {
      "numpad_0",    "backspace",  "tab",    "clear",     "enter",        "shift",
      "ctrl",        "alt",        "pause",  "caps_lock", "esc",          "spacebar",
      "page_up",     "page_down",  "end",    "home",      "left_arrow",   "up_arrow",
      "right_arrow", "down_arrow", "select", "execute",   "print_screen", "ins",
      "del",         "help"};
  for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
  for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
  for (int n = 1; n <= 12; ++n) names.push_back("f" + std::to_string(n));
  Display* d = user_.display();
  int grabbed = 0;
  for (const auto& name : names) {
    bool onKeyboard = XKeysymToKeycode(d, x11::KeysymOfVk(KeyCode(name))) != 0;
    Error err = registry_->RegisterHotkey("k_" + name, "Ctrl+Alt+Shift+" + name);
    EXPECT_EQ(err.ok(), onKeyboard) << name;
    grabbed += err.ok();
  }
  // The keys every PC keyboard has are there.
  EXPECT_GE(grabbed, static_cast<int>(names.size()) - 3);
}

}  // namespace
}  // namespace vesk::hotkey
