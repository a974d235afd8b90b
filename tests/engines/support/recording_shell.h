/*
 * Stands in for the application's shell: events and window shows are kept for the test to inspect,
 * while questions about the window, dialogs and folders get fixed answers at once. Emitting
 * threads and the test may use it together.
 */
#pragma once
// A Shell that records every event.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/shell.h"

namespace vesk::test {

struct Event {
  std::string name;
  nlohmann::json args;
  // Steady time, so the gap between two events is unaffected by changes to the system clock.
  std::chrono::steady_clock::time_point at;
};

class RecordingShell final : public Shell {
 public:
  void Emit(const std::string& name, const nlohmann::json& args) override;
  void ShowWindow() override;
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return {}; }

  std::vector<Event> Events() const;
  std::vector<Event> Events(const std::string& name) const;
  std::size_t Count(const std::string& name) const;
  // True once at least n events of that name have arrived.
  bool WaitFor(const std::string& name, std::size_t n, std::chrono::milliseconds max) const;
  int ShowCount() const;
  void Clear();

 private:
  // Mutable, like the condition variable, so that the const readers can lock and wait.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  int shows_ = 0;
};

}  // namespace vesk::test
