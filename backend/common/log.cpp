#include "backend/common/log.h"

#include <cstdio>
#include <mutex>

namespace vesk::log {

void WriteLine(const std::string& line, bool to_stderr) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  FILE* f = to_stderr ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace vesk::log
