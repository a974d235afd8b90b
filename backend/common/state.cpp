/*
 * Keeps two process-wide values, an atomic switch and a mode string that a mutex guards and
 * readers get as a copy, so threads may set and read both freely.
 */
#include "backend/common/state.h"

#include <atomic>
#include <mutex>

namespace vesk::state {
namespace {
std::atomic<bool> g_listen{true};
std::mutex g_mode_mu;
std::string g_mode = "build";
}  // namespace

void SetRunMode(const std::string& mode) {
  std::lock_guard lock(g_mode_mu);
  g_mode = mode == "dev" ? "dev" : "build";
}
std::string RunMode() {
  std::lock_guard lock(g_mode_mu);
  return g_mode;
}
bool IsDev() { return RunMode() == "dev"; }

void SetListenSwitch(bool on) { g_listen.store(on); }
bool ListenSwitch() { return g_listen.load(); }

}  // namespace vesk::state
