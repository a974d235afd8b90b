#include "backend/common/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "backend/common/clip.h"

namespace vesk::log {

namespace {
std::atomic<bool> g_allToStderr{false};
}  // namespace

void AllToStandardError() { g_allToStderr.store(true); }

void WriteLine(const std::string& whole, bool to_stderr) {
  if (g_allToStderr.load()) to_stderr = true;
  // A line often quotes a server's answer: a few kilobytes say enough.
  const std::string line = Clip(whole);
  static std::mutex mu;
  std::lock_guard lock(mu);
  FILE* f = to_stderr ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace vesk::log
