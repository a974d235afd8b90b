#pragma once
// Fakes of the OS side of hotkeys, key injection and the clipboard, and a shell
// that records what the back end did to the window.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "backend/common/blocking_queue.h"
#include "backend/common/shell.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/pkg/keyboard/keyboard.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/utils/soft/soft.h"

namespace vesk::input_testing {

// What the fake OS saw of the hotkey facility; shared so tests keep it after
// handing the fake to a Registry.
struct HotkeyOs {
  struct Call {
    std::string op;  // "register" or "unregister"
    std::int32_t id;
    std::uint16_t vk;
    std::uint8_t mods;
    std::thread::id thread;
  };
  std::mutex mu;
  std::vector<Call> calls;
  // Active registrations: id -> (code, bits).
  std::map<std::int32_t, std::pair<std::uint16_t, std::uint8_t>> active;
  // Combinations another program holds.
  std::set<std::pair<std::uint16_t, std::uint8_t>> takenElsewhere;
  BlockingQueue<hotkey::Message> queue{1000};

  std::vector<Call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // The id the OS would report for a press of (code, bits); 0 when nothing fires.
  std::int32_t IdFor(std::uint16_t vk, std::uint8_t mods);
  // A press as the OS delivers it: a hotkey message for the registration, if any.
  void Press(std::uint16_t vk, std::uint8_t mods);
};

class FakeHotkeyNative final : public hotkey::Native {
 public:
  explicit FakeHotkeyNative(std::shared_ptr<HotkeyOs> os) : os_(std::move(os)) {}
  void Attach() override {}
  bool RegisterGlobalHotkey(std::int32_t id, std::uint16_t vk, std::uint8_t mods) override;
  bool UnregisterGlobalHotkey(std::int32_t id) override;
  hotkey::Message GetMessage() override;
  void Wake() override { os_->queue.Put({hotkey::Message::kWake, 0}); }
  void Quit() override { os_->queue.Put({hotkey::Message::kQuit, 0}); }

 private:
  std::shared_ptr<HotkeyOs> os_;
};

// A clipboard whose content the test scripts: after each read, the next scripted
// change (if its read count has come) takes effect.
class ScriptedClipboard final : public pasteboard::Clipboard {
 public:
  explicit ScriptedClipboard(std::string text = {}) : text_(std::move(text)) {}
  std::string GetText() override;
  std::optional<std::string> ReadText() override;
  Error SetContent(const std::string& text) override;
  Error SetImage(const std::string& png) override {
    std::lock_guard lock(mu_);
    images_.push_back(png);
    return {};
  }
  std::vector<std::string> Images() const {
    std::lock_guard lock(mu_);
    return images_;
  }

  // The read with this index (0: the first) finds an owner that does not answer.
  void TimeOutAtRead(int read) { timeoutAt_ = read; }
  // From the next read on that has index >= afterReads, the clipboard holds text.
  void ChangeAfterReads(int afterReads, std::string text);
  // Sets the text now (an application copying).
  void Put(std::string text);
  std::string Text() const;
  int Reads() const;
  std::vector<std::string> Writes() const;
  // While set, reads overlap-check: true if two reads/writes ever ran at once.
  bool SawOverlap() const { return overlap_; }
  void SetReadDelay(std::chrono::milliseconds d) { delay_ = d; }

  // A PRIMARY selection beside the clipboard (X11); fresh until it is taken once.
  void SelectPrimary(std::string text) {
    std::lock_guard lock(mu_);
    primary_ = Primary{std::move(text), true};
  }
  std::optional<Primary> TakePrimary() override {
    std::lock_guard lock(mu_);
    std::optional<Primary> now = primary_;
    if (primary_) primary_->fresh = false;
    return now;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Primary> primary_;
  std::string text_;
  int reads_ = 0;
  std::vector<std::string> writes_, images_;
  std::deque<std::pair<int, std::string>> script_;
  std::chrono::milliseconds delay_{0};
  int timeoutAt_ = -1;
  int inside_ = 0;
  bool overlap_ = false;
};

// Records every injection; onSend plays the focused application's answer.
class RecordingInjector final : public keyboard::Injector {
 public:
  void Send(const std::vector<keyboard::KeyInput>& inputs) override;
  std::vector<std::vector<keyboard::KeyInput>> Sent() const;
  std::function<void()> onSend;

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<keyboard::KeyInput>> sent_;
};

// The foreground application, as the test names it.
class FixedApp final : public soft::Source {
 public:
  explicit FixedApp(soft::AppName app = {}) : app_(std::move(app)) {}
  soft::AppName Describe(std::uint64_t) override { return app_; }

 private:
  soft::AppName app_;
};

struct ShellEvent {
  std::string name;
  nlohmann::json args;
};

class RecordingShell final : public Shell {
 public:
  void Emit(const std::string& name, const nlohmann::json& args) override;
  void ShowWindow() override;
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return {}; }

  std::vector<ShellEvent> Events() const;
  int Shows() const;
  // Waits until pred holds over (events, shows) or the time is up; returns pred's value.
  bool WaitUntil(const std::function<bool(const std::vector<ShellEvent>&, int)>& pred,
                 std::chrono::milliseconds max) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ShellEvent> events_;
  int shows_ = 0;
};

}  // namespace vesk::input_testing
