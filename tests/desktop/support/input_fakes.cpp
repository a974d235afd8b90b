/*
 * Stands in for the OS, the clipboard, the key injector and the shell with in-memory state that
 * tests script and inspect. A simulated press is looked up among the active registrations and
 * travels as a message through the queue to GetMessage. Clipboard reads advance a counter that
 * decides when scripted texts take effect. Injections and shell events are recorded under a mutex
 * and handed out as copies.
 */
#include "desktop/support/input_fakes.h"

namespace vesk::input_testing {

std::int32_t HotkeyOs::IdFor(std::uint16_t vk, std::uint8_t mods) {
  std::lock_guard lock(mu);
  for (const auto& [id, combo] : active)
    if (combo == std::make_pair(vk, mods)) return id;
  return 0;
}

void HotkeyOs::Press(std::uint16_t vk, std::uint8_t mods) {
  // IdFor locks mu itself, so the caller must not hold it.
  if (std::int32_t id = IdFor(vk, mods)) queue.Put({hotkey::Message::kHotkey, id});
}

bool FakeHotkeyNative::RegisterGlobalHotkey(std::int32_t id, std::uint16_t vk, std::uint8_t mods) {
  std::lock_guard lock(os_->mu);
  os_->calls.push_back({"register", id, vk, mods, std::this_thread::get_id()});
  auto combo = std::make_pair(vk, mods);
  // Like the OS: a combination is held once, and an id once per thread.
  if (os_->takenElsewhere.count(combo) || os_->active.count(id)) return false;
  // The map is keyed by id, so a combination held under another id is found only by scanning.
  for (const auto& [other, held] : os_->active)
    if (held == combo) return false;
  os_->active[id] = combo;
  return true;
}

bool FakeHotkeyNative::UnregisterGlobalHotkey(std::int32_t id) {
  std::lock_guard lock(os_->mu);
  os_->calls.push_back({"unregister", id, 0, 0, std::this_thread::get_id()});
  return os_->active.erase(id) == 1;
}

hotkey::Message FakeHotkeyNative::GetMessage() {
  auto msg = os_->queue.Take();
  return msg ? *msg : hotkey::Message{hotkey::Message::kQuit, 0};
}

std::string ScriptedClipboard::GetText() {
  {
    std::lock_guard lock(mu_);
    // A nonzero count before the increment means another read is still in its delay, which runs
    // unlocked so that a second caller can get in.
    if (inside_++) overlap_ = true;
  }
  if (delay_.count()) std::this_thread::sleep_for(delay_);
  std::lock_guard lock(mu_);
  --inside_;
  // reads_ is still this read's index: a change scripted for 2 first shows in the third read. Only
  // the front is checked, so entries must be added in ascending order; of several due, the last
  // wins.
  while (!script_.empty() && script_.front().first <= reads_) {
    text_ = script_.front().second;
    script_.pop_front();
  }
  ++reads_;
  return text_;
}

std::optional<std::string> ScriptedClipboard::ReadText() {
  {
    std::lock_guard lock(mu_);
    if (reads_ == timeoutAt_) {
      // The timed-out read uses up its index, so the next one goes through.
      ++reads_;
      return std::nullopt;
    }
  }
  return GetText();
}

Error ScriptedClipboard::SetContent(const std::string& text) {
  std::lock_guard lock(mu_);
  if (inside_) overlap_ = true;
  writes_.push_back(text);
  text_ = text;
  return {};
}

void ScriptedClipboard::ChangeAfterReads(int afterReads, std::string text) {
  std::lock_guard lock(mu_);
  script_.emplace_back(afterReads, std::move(text));
}

void ScriptedClipboard::Put(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

std::string ScriptedClipboard::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

int ScriptedClipboard::Reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::vector<std::string> ScriptedClipboard::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void RecordingInjector::Send(const std::vector<keyboard::KeyInput>& inputs) {
  {
    std::lock_guard lock(mu_);
    sent_.push_back(inputs);
  }
  // Called after the lock is released, so the callback may call Sent(), which already includes
  // this injection.
  if (onSend) onSend();
}

std::vector<std::vector<keyboard::KeyInput>> RecordingInjector::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void RecordingShell::Emit(const std::string& name, const nlohmann::json& args) {
  std::lock_guard lock(mu_);
  events_.push_back({name, args});
  cv_.notify_all();
}

void RecordingShell::ShowWindow() {
  std::lock_guard lock(mu_);
  ++shows_;
  cv_.notify_all();
}

std::vector<ShellEvent> RecordingShell::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

int RecordingShell::Shows() const {
  std::lock_guard lock(mu_);
  return shows_;
}

bool RecordingShell::WaitUntil(const std::function<bool(const std::vector<ShellEvent>&, int)>& pred,
                               std::chrono::milliseconds max) const {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held: it must use its arguments, since Events() or Shows() would lock
  // again.
  return cv_.wait_for(lock, max, [&] { return pred(events_, shows_); });
}

}  // namespace vesk::input_testing
