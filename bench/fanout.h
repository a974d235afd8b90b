#pragma once
// The fan-out measurement shared by the engine benchmark on Linux and its Windows
// build (run under Wine against the Linux program's stubs): the real worker pool and
// the six real engines, figures 1 and 2 of engines_bench.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backend/common/native.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/pkg/proxy/proxy.h"
#include "backend/services/trans_task/trans_task.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// Counts result events; the bench waits for the sixth of each text.
class CountingShell final : public vesk::Shell {
 public:
  void Emit(const std::string& name, const nlohmann::json& args) override {
    (void)args.dump();  // a real shell serialises every event
    if (name != "updateTransContent") return;
    std::lock_guard lock(mu_);
    ++results_;
    last_ = Clock::now();
    cv_.notify_all();
  }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return {}; }

  // Waits until `n` results in all have arrived; the time of the last one.
  bool WaitFor(long n, Clock::time_point* at) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return results_ >= n; })) return false;
    *at = last_;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long results_ = 0;
  Clock::time_point last_;
};

class DirectProxy final : public vesk::proxy::SystemProxy {
 public:
  vesk::Result<vesk::proxy::Setting> Read() override { return vesk::proxy::Setting{"", false}; }
};

// Engines print diagnostic lines (the proxy choice, for one); keep them out of the figures.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    int devnull = open(kNullDevice, O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

inline vesk::config::SettingsForm Document() {
  using vesk::config::StrMap;
  vesk::config::SettingsForm doc;
  doc.common = vesk::config::Common{};
  doc.windowProperty = vesk::config::WindowPropertyS{};
  doc.windowProperty->activeEngines =
      std::vector<std::string>{"google", "bing", "deepl", "baidu", "transmart", "vesk"};
  doc.transServices = std::vector<vesk::config::TransService>{};
  const std::pair<const char*, StrMap> entries[] = {
      {"google", {}},
      {"bing", {}},
      {"deepl", {{"api", "free"}, {"key", "k:fx"}}},
      {"baidu", {{"id", "app"}, {"key", "secret"}, {"domain", "generate"}}},
      {"transmart", {{"token", "tok"}}},
      {"vesk", {{"id", "a"}, {"key", "b"}, {"engine", "e"}}},
  };
  for (const auto& [name, form] : entries) {
    vesk::config::TransService svc;
    svc.name = name;
    svc.form = form;
    doc.transServices->push_back(svc);
  }
  return doc;
}

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Fanout {
  std::vector<double> overhead, slow;
  std::vector<std::string> errors;
};

// Runs figures 1 and 2 on a pool of ten workers; useSlow(true) points the engines at
// stubs that answer after 100 ms, useSlow(false) at the immediate ones.
inline Fanout MeasureFanout(const std::function<void(bool)>& useSlow) {
  static DirectProxy direct;
  static vesk::native::Replacement<vesk::proxy::SystemProxy> noSystemProxy(direct);
  CountingShell shell;
  vesk::config::Publish(Document());
  vesk::threadPool::TaskQueue queue(10);
  vesk::threadPool::Workers workers(queue, shell, 10);
  constexpr long kEngines = 6;
  long expected = 0;
  Fanout f;
  std::vector<double>& overhead = f.overhead;
  std::vector<double>& slow = f.slow;
  std::vector<std::string>& errors = f.errors;
  useSlow(false);

  // 1. Overhead with immediate answers.
  {
    QuietStdout quiet;
    for (int i = 0; i < 50; ++i) {  // warm-up: connections, token, first allocations
      vesk::services::AddTransTask(queue, shell, "all", "warm " + std::to_string(i));
      Clock::time_point at;
      if (!shell.WaitFor(expected += kEngines, &at)) errors.push_back("warm-up timed out");
    }
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      vesk::services::AddTransTask(queue, shell, "all", "text number " + std::to_string(i));
      Clock::time_point at;
      if (!shell.WaitFor(expected += kEngines, &at)) {
        errors.push_back("a text timed out");
        break;
      }
      overhead.push_back(Ms(at - start));
    }
  }

  // 2. Six engines that each answer after 100 ms.
  useSlow(true);
  {
    QuietStdout quiet;
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      vesk::services::AddTransTask(queue, shell, "all", "slow " + std::to_string(i));
      Clock::time_point at;
      if (!shell.WaitFor(expected += kEngines, &at)) {
        errors.push_back("a slow text timed out");
        break;
      }
      slow.push_back(Ms(at - start));
    }
  }
  useSlow(false);

  return f;
}

inline void PrintFanout(const Fanout& f) {
  const std::vector<double>& overhead = f.overhead;
  const std::vector<double>& slow = f.slow;
  if (!overhead.empty()) {
    std::printf(
        "1. AddTransTask -> last of 6 \"updateTransContent\", immediate answers, %zu texts:\n",
        overhead.size());
    std::printf("   median %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(overhead, 0.5),
                Percentile(overhead, 0.99), Percentile(overhead, 1.0));
  }
  if (!slow.empty()) {
    std::printf("2. six engines each answering after 100 ms, %zu texts:\n", slow.size());
    std::printf("   median %.1f ms, p99 %.1f ms, min %.1f ms\n", Percentile(slow, 0.5),
                Percentile(slow, 0.99), Percentile(slow, 0.0));
  }
}

}  // namespace bench
