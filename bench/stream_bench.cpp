// Streaming benchmark: the real worker pool and the chat-completions engine against
// a loopback server that streams server-sent events. Prints
//   1. the time from the server writing the first byte of an answer to the first
//      "updateTransContent" of the back end carrying its text (median and p99 over
//      200 answers; the page's own rendering is not included);
//   2. the back end's CPU per 1,000 chunks: the process's CPU over a 20,000-chunk
//      answer, less what the server's own thread spent writing it.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/native.h"
#include "backend/common/shell.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/pkg/proxy/proxy.h"
#include "engines/support/stub_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Remembers when the first and the final card of the current answer arrived.
class TimingShell final : public vesk::Shell {
 public:
  void Emit(const std::string& name, const nlohmann::json& args) override {
    // Other events are dropped here, so only card updates set the times.
    if (name != "updateTransContent") return;
    // The clock is read before the lock, so time spent waiting for mu_ doesn't add to the latency.
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    if (!first_) first_ = now;
    // A card without a "final" field counts as the final one. Because first_ is set above under
    // the same lock, done_ being true implies that first_ holds a time.
    if (args[0][0].value("final", true)) {
      done_ = true;
      cv_.notify_all();
    }
  }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return {}; }

  // Has to run before the next task is queued; otherwise done_ from the previous answer would let
  // WaitDone return at once with the old time.
  void Reset() {
    std::lock_guard lock(mu_);
    first_.reset();
    done_ = false;
  }
  // The first card's time once the final one has come; false after 30 s.
  bool WaitDone(Clock::time_point* first) {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so a final card that came before this call is still
    // noticed. On success first_ is set, which makes the dereference below valid.
    if (!cv_.wait_for(lock, 30s, [&] { return done_; })) return false;
    *first = *first_;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> first_;
  bool done_ = false;
};

// Reports an empty proxy setting on every read, so the figures don't depend on the machine's own
// proxy configuration.
class DirectProxy final : public vesk::proxy::SystemProxy {
 public:
  vesk::Result<vesk::proxy::Setting> Read() override { return vesk::proxy::Setting{"", false}; }
};

// Builds one server-sent event: a "data: " line closed by a blank line. The extra braces make
// "choices" an array, as in {"choices":[{"delta":{"content":"词"}}]}.
std::string Event(const std::string& text) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// Counts the calling thread only, so both readings of a difference must be taken on the same
// thread.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// User plus system time of all threads, the stub server's included, which is why main subtracts
// the server's share.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Takes the sample at the truncated rank without interpolating: for 200 values, p = 0.99 gives
// 0.99 * 199 = 197.01, so index 197. An empty vector has no valid index; main checks for that
// first.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  DirectProxy direct;
  // Declared after the object it refers to, so it is destroyed first.
  vesk::native::Replacement<vesk::proxy::SystemProxy> noSystemProxy(direct);
  TimingShell shell;
  vesk::threadPool::TaskQueue tasks(10);
  vesk::threadPool::TaskQueue* queue = &tasks;

  // Written by main and read on the server's thread for each answer, hence atomic.
  std::atomic<int> chunks{2};
  // Guards firstByte and serverCpuMs, which the server's thread writes and main reads. All of
  // these are declared before the stub, whose handler holds references to them.
  std::mutex mu;
  Clock::time_point firstByte;
  double serverCpuMs = 0;
  vesk::test::StubServer stub([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [&](std::size_t offset, httplib::DataSink& sink) {
                                       // The whole answer is written in the call at offset 0; a
                                       // call at a later offset has nothing to add.
                                       if (offset != 0) return false;
                                       const double cpu = ThreadCpuMs();
                                       const int n = chunks;
                                       // Serialised once before the loop, so the JSON work isn't
                                       // repeated for each chunk.
                                       const std::string piece = Event("词");
                                       {
                                         // Stamped just before the first write, so the latency
                                         // includes sending the bytes. The lock is released before
                                         // writing, which may block.
                                         std::lock_guard lock(mu);
                                         firstByte = Clock::now();
                                       }
                                       for (int i = 0; i < n; ++i)
                                         sink.write(piece.data(), piece.size());
                                       // 14 is the length of the end marker: 6 for "data: ", 6 for
                                       // "[DONE]" and 2 newlines.
                                       sink.write("data: [DONE]\n\n", 14);
                                       sink.done();
                                       std::lock_guard lock(mu);
                                       serverCpuMs = ThreadCpuMs() - cpu;
                                       return true;
                                     });
  });

  vesk::config::SettingsForm doc;
  vesk::config::TransService svc;
  svc.name = "openai";
  svc.form = vesk::config::StrMap{{"url", stub.Origin() + "/v1"}, {"model", "m"}};
  doc.transServices = std::vector<vesk::config::TransService>{svc};
  vesk::config::Publish(doc);
  vesk::threadPool::Workers workers(tasks, shell, 10);

  // Runs one translation and waits for its final card. The number keeps the request texts
  // distinct: the loop uses 0 to 219 and the CPU run 1000.
  auto answer = [&](int i, Clock::time_point* first) {
    shell.Reset();
    queue->Put(
        {"text " + std::to_string(i), "openai", "translate", {{"tl", "en"}, {"sl", "auto"}}});
    return shell.WaitDone(first);
  };

  std::vector<double> latency;
  int failures = 0;
  // The first 20 answers warm up connections and threads and aren't recorded, which leaves up to
  // 200 samples.
  for (int i = 0; i < 220; ++i) {
    Clock::time_point first;
    if (!answer(i, &first)) {
      ++failures;
      continue;
    }
    std::lock_guard lock(mu);
    if (i >= 20)
      latency.push_back(std::chrono::duration<double, std::milli>(first - firstByte).count());
  }
  if (!latency.empty())
    std::printf("1. first byte to first card emit, %zu answers: median %.3f ms, p99 %.3f ms\n",
                latency.size(), Percentile(latency, 0.5), Percentile(latency, 0.99));

  constexpr int kChunks = 20000;
  // Set before the task is queued, so the handler reads the new count when that request arrives.
  chunks = kChunks;
  const double before = ProcessCpuMs();
  Clock::time_point first;
  if (!answer(1000, &first)) ++failures;
  const double spent = ProcessCpuMs() - before;
  double server = 0;
  {
    std::lock_guard lock(mu);
    server = serverCpuMs;
  }
  // For example, 900 ms for the process and 300 ms for the server leave 600 ms, and 600 * 1000 /
  // 20000 is 30 ms per 1,000 chunks.
  std::printf(
      "2. back end CPU per 1,000 chunks: %.3f ms (process %.1f ms, server %.1f ms, %d chunks)\n",
      (spent - server) * 1000.0 / kChunks, spent, server, kChunks);
  if (failures > 0) std::printf("error: %d answers timed out\n", failures);
  workers.Stop();
  return failures > 0 ? 1 : 0;
}
