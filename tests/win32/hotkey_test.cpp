// Hotkeys under the real user32: registrations on a hotkey thread of their own,
// presses injected with SendInput from the test's main thread.
#include "backend/pkg/hotkey/hotkey.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vesk::hotkey::Registry;

// Modifiers down in order, the key down and up, the modifiers up in reverse.
void Press(std::initializer_list<WORD> modifiers, WORD key) {
  std::vector<WORD> codes(modifiers);
  codes.push_back(key);
  std::vector<INPUT> inputs;
  for (WORD c : codes) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = c;
    inputs.push_back(in);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
}

struct Handled {
  std::string name;
  DWORD thread;
};

// A registry on a thread of its own that registers the start-up entries, then
// installs a recording handler and runs the message loop, as the start-up task does.
class HotkeyThread {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  explicit HotkeyThread(Entries entries)
      // Every clock reading is a second later: no press is lost to the debounce.
      : registry_(vesk::hotkey::NewNative(),
                  [t = std::int64_t{0}]() mutable { return t += 1000; }) {
    thread_ = std::thread([this, entries = std::move(entries)] {
      registry_.BindThread();
      std::vector<vesk::Error> results;
      for (const auto& [name, keys] : entries)
        results.push_back(registry_.RegisterHotkey(name, keys));
      registry_.SetHandler([this](const std::string& name) {
        std::lock_guard lock(mu_);
        handled_.push_back({name, GetCurrentThreadId()});
        cv_.notify_all();
      });
      {
        std::lock_guard lock(mu_);
        tid_ = GetCurrentThreadId();
        startup_ = std::move(results);
        cv_.notify_all();
      }
      registry_.ListenEvent();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return tid_ != 0; });
  }

  ~HotkeyThread() {
    // Released on the hotkey thread, so the next test finds every combination free.
    for (const char* name :
         {"translate", "ocrTranslate", "ocr", "screen", "showWindow", "runPause", "pronounce"})
      (void)registry_.UnregisterHotkey(name);
    registry_.Quit();
    thread_.join();
  }

  Registry& registry() { return registry_; }
  DWORD tid() const { return tid_; }
  const std::vector<vesk::Error>& startup() const { return startup_; }

  // The presses handled so far, after waiting up to `wait` for at least `count`.
  std::vector<Handled> WaitHandled(std::size_t count, std::chrono::milliseconds wait = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return handled_.size() >= count; });
    return handled_;
  }

 private:
  Registry registry_;
  std::mutex mu_;
  std::condition_variable cv_;
  DWORD tid_ = 0;
  std::vector<vesk::Error> startup_;
  std::vector<Handled> handled_;
  std::thread thread_;
};

TEST(Win32Hotkey, InjectedCombinationsReachTheHandlerOnTheHotkeyThread) {
  HotkeyThread hot({{"translate", "Ctrl+Shift+P"}, {"pronounce", "alt+q"}});
  for (const auto& err : hot.startup()) ASSERT_FALSE(err) << err.message();

  Press({VK_CONTROL, VK_SHIFT}, 'P');
  auto handled = hot.WaitHandled(1);
  ASSERT_EQ(handled.size(), 1u) << "SendInput of Ctrl+Shift+P delivered no hotkey message";
  EXPECT_EQ(handled[0].name, "translate");
  EXPECT_EQ(handled[0].thread, hot.tid());

  // A combination nobody registered, then the other hotkey: only the latter fires.
  Press({VK_CONTROL}, 'P');
  Press({VK_MENU}, 'Q');
  handled = hot.WaitHandled(2);
  std::this_thread::sleep_for(300ms);
  handled = hot.WaitHandled(2);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].name, "pronounce");
  EXPECT_EQ(handled[1].thread, hot.tid());
}

TEST(Win32Hotkey, ACombinationAlreadyTakenIsRefused) {
  HotkeyThread hot({{"translate", "Ctrl+Shift+P"}, {"ocr", "CTRL+SHIFT+P"}});
  ASSERT_FALSE(hot.startup()[0]) << hot.startup()[0].message();
  ASSERT_TRUE(hot.startup()[1]);
  EXPECT_EQ(hot.startup()[1].message(), "unable to register global hotkey, status: 0\n");

  // Another program's thread, here a second hotkey thread, cannot take it either.
  HotkeyThread other({{"screen", "ctrl+shift+p"}, {"showWindow", "Ctrl+Shift+S"}});
  ASSERT_TRUE(other.startup()[0]);
  EXPECT_EQ(other.startup()[0].message(), "unable to register global hotkey, status: 0\n");
  EXPECT_FALSE(other.startup()[1]) << other.startup()[1].message();

  // The combination still belongs to the first registration.
  Press({VK_CONTROL, VK_SHIFT}, 'P');
  auto handled = hot.WaitHandled(1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].name, "translate");
  EXPECT_TRUE(other.WaitHandled(1, 300ms).empty());
}

TEST(Win32Hotkey, ReRegistrationFromAnotherThreadIsCarriedOutOnTheHotkeyThread) {
  HotkeyThread hot(HotkeyThread::Entries{{"translate", "Ctrl+Shift+P"}});
  ASSERT_FALSE(hot.startup()[0]) << hot.startup()[0].message();

  // From this thread: the request is handed over, and the new registration belongs to
  // the hotkey thread, whose queue alone receives its presses.
  vesk::Error err = hot.registry().RegisterHotkey("translate", "Ctrl+Alt+T");
  ASSERT_FALSE(err) << err.message();

  Press({VK_CONTROL, VK_SHIFT}, 'P');  // released: no longer fires
  Press({VK_CONTROL, VK_MENU}, 'T');
  auto handled = hot.WaitHandled(1);
  std::this_thread::sleep_for(300ms);
  handled = hot.WaitHandled(1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].name, "translate");
  EXPECT_EQ(handled[0].thread, hot.tid());

  // A released name stops firing; a name never registered releases without error.
  EXPECT_FALSE(hot.registry().UnregisterHotkey("translate"));
  EXPECT_FALSE(hot.registry().UnregisterHotkey("ocr"));
  Press({VK_CONTROL, VK_MENU}, 'T');
  EXPECT_EQ(hot.WaitHandled(2, 500ms).size(), 1u);

  // The old combination is free again for anybody.
  EXPECT_FALSE(hot.registry().RegisterHotkey("screen", "Ctrl+Shift+P"));
  Press({VK_CONTROL, VK_SHIFT}, 'P');
  handled = hot.WaitHandled(2);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].name, "screen");
}

}  // namespace
