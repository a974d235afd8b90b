/*
 * Keeps emitted events in arrival order, each with its time, behind one mutex. Emit() wakes
 * threads blocked in WaitFor(), and the other readers return copies or counts taken under the
 * lock.
 */
#include "engines/support/recording_shell.h"

#include <algorithm>

namespace vesk::test {

// dump() throws on text that is not valid UTF-8, so such an event fails before it is recorded.
void RecordingShell::Emit(const std::string& name, const nlohmann::json& args) {
  // A real shell serialises the arguments; an event it could not carry is a fault.
  (void)args.dump();
  std::lock_guard lock(mu_);
  events_.push_back({name, args, std::chrono::steady_clock::now()});
  cv_.notify_all();
}

void RecordingShell::ShowWindow() {
  std::lock_guard lock(mu_);
  ++shows_;
}

std::vector<Event> RecordingShell::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Event> RecordingShell::Events(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const Event& e) { return e.name == name; });
  return out;
}

std::size_t RecordingShell::Count(const std::string& name) const {
  std::lock_guard lock(mu_);
  return std::count_if(events_.begin(), events_.end(),
                       [&](const Event& e) { return e.name == name; });
}

// Counts events already in the log too, so one that came before the call is not missed. Returns
// false if max passes first.
bool RecordingShell::WaitFor(const std::string& name, std::size_t n,
                             std::chrono::milliseconds max) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, max, [&] {
    return static_cast<std::size_t>(std::count_if(
               events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; })) >=
           n;
  });
}

int RecordingShell::ShowCount() const {
  std::lock_guard lock(mu_);
  return shows_;
}

// Later counts and waits start again from zero.
void RecordingShell::Clear() {
  std::lock_guard lock(mu_);
  events_.clear();
  shows_ = 0;
}

}  // namespace vesk::test
