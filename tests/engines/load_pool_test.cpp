// Load on the task path: eight producers queue 10,000 texts through AddTransTask
// into the real pool of ten workers, while another thread keeps replacing the
// settings (engine order, engine forms, theme) the way SetSettings does. Two real
// engines talk to loopback stubs that answer after random delays, and fail or
// answer garbage now and then. Every queued task must yield exactly one
// "updateTransContent", nothing may hang, and the heap must not grow with the
// number of texts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/native.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/pkg/proxy/proxy.h"
#include "backend/services/trans_task/trans_task.h"
#include "engines/support/recording_shell.h"
#include "engines/support/stub_server.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_SANITIZED 1
#endif
#endif

namespace vesk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kProducers = 8;
constexpr int kTexts = 10000;
constexpr int kWarmTexts = 1000;
constexpr int kEngines = 2;  // google and vesk, in changing order
const char* const kNames[kEngines] = {"google", "vesk"};

class DirectProxy final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

// Texts are "load <n>"; a good answer is "<engine letter>|load <n>". The tally is
// sized up front so that it does not grow while the heap is being watched.
class TallyShell final : public Shell {
 public:
  TallyShell() {
    for (auto& s : seen) s.assign(kWarmTexts + kTexts, 0);
  }

  void Emit(const std::string& name, const json& args) override {
    if (name != "updateTransContent") return;
    std::lock_guard lock(mu);
    ++events;
    const json& entry = args.at(0).at(0);
    const std::string engine = entry.at("name").get<std::string>();
    const std::string content = entry.at("content").get<std::string>();
    int e = engine == "google" ? 0 : engine == "vesk" ? 1 : -1;
    if (e < 0) {
      ++strangers;
      return;
    }
    const std::string prefix = std::string(1, "GV"[e]) + "|load ";
    if (content.rfind(prefix, 0) == 0) {
      int n = std::atoi(content.c_str() + prefix.size());
      if (n < 0 || n >= static_cast<int>(seen[e].size()) || seen[e][n]++) ++duplicates;
      ++good[e];
    } else {
      ++failed[e];
    }
  }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return {}; }

  std::mutex mu;
  long events = 0, duplicates = 0, strangers = 0;
  long good[kEngines] = {}, failed[kEngines] = {};
  std::vector<unsigned char> seen[kEngines];
};

// A stub that answers one engine: a random pause of up to 2 ms, then 1 in 12
// answers is a server error and 1 in 25 is not JSON. It keeps no record of the
// requests (the shared stub server does), so that the heap figure is the program's.
class FlakyEngine {
 public:
  std::atomic<long> requests{0}, errors{0};

  explicit FlakyEngine(bool google) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_keep_alive_timeout(1);
    server_.set_keep_alive_max_count(100000);
    server_.set_tcp_nodelay(true);
    auto route = [this, google](const httplib::Request& req, httplib::Response& res) {
      Answer(google, req, res);
    };
    server_.Get(".*", route);
    server_.Post(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FlakyEngine() {
    server_.stop();
    thread_.join();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Answer(bool google, const httplib::Request& req, httplib::Response& res) {
    thread_local std::mt19937 rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    ++requests;
    const unsigned roll = rng() % 300;
    if (roll < 25) {
      ++errors;
      res.status = 500;
      res.set_content("busy", "text/plain");
      return;
    }
    if (roll < 37) {
      ++errors;
      res.set_content("<html>maintenance</html>", "text/html");
      return;
    }
    if (google) {
      json first = json::object();
      first["trans"] = "G|" + req.get_param_value("q");
      json answer = json::object();
      answer["sentences"] = json::array({first, json::object()});
      res.set_content(answer.dump(), "application/json");
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    std::string text;
    if (body.is_object() && body.contains("texts") && body["texts"].is_array() &&
        !body["texts"].empty() && body["texts"][0].is_string())
      text = body["texts"][0].get<std::string>();
    json answer = json::object();
    answer["code"] = 0;
    answer["result"] = json::array({"V|" + text});
    res.set_content(answer.dump(), "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

config::SettingsForm Document() {
  config::SettingsForm doc;
  (void)doc.Decode(R"({"meta":{"version":"3.0.0"},"common":{"theme":"light"},
    "windowProperty":{"activeEngines":["google","vesk"]},
    "transServices":[{"name":"google","form":{}},{"name":"vesk","form":{"id":"a","key":"b","engine":"e"}}],
    "hotkey":{"translate":"Ctrl+P"}})");
  return doc;
}

// What SetSettings applies: the page's whole settings object overlaid on the document.
json SettingsChange(long i) {
  json engines = i % 2 ? json{"vesk", "google"} : json{"google", "vesk"};
  return {{"common", {{"theme", i % 3 ? "dark" : "light"}}},
          {"windowProperty", {{"activeEngines", engines}}},
          {"transServices",
           {{{"name", "google"}, {"form", json::object()}},
            {{"name", "vesk"},
             {"form", {{"id", "a"}, {"key", "b"}, {"engine", "e" + std::to_string(i % 7)}}}}}},
          {"hotkey", {{"translate", i % 2 ? "Ctrl+Shift+P" : "Ctrl+P"}}}};
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Waits for `n` results in all; false when they did not come in time.
bool WaitForEvents(TallyShell& shell, long n, std::chrono::seconds max) {
  const auto deadline = std::chrono::steady_clock::now() + max;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(shell.mu);
      if (shell.events >= n) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void Produce(threadPool::TaskQueue& queue, Shell& shell, int first, int count, int producers) {
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([=, &queue, &shell] {
      for (int n = first + p; n < first + count; n += producers)
        services::AddTransTask(queue, shell, "all", "load " + std::to_string(n));
    });
  }
  for (auto& t : threads) t.join();
}

TEST(LoadPool, EveryTaskAnsweredOnceUnderSettingChangesAndFlakyEngines) {
  DirectProxy direct;
  native::Replacement<proxy::SystemProxy> noSystemProxy(direct);
  FlakyEngine google(true), vesk(false);
  test::ScopedEndpoint googleAt("GOOGLE", google.Origin());
  test::ScopedEndpoint veskAt("VESK", vesk.Origin());
  TallyShell tally;
  TallyShell* shell = &tally;
  config::Publish(Document());
  threadPool::TaskQueue tasks(10);
  threadPool::TaskQueue* queue = &tasks;
  threadPool::Workers workers(tasks, tally, 10);

  // Warm-up: connections, caches and allocator pools reach their working size.
  Produce(tasks, tally, 0, kWarmTexts, kProducers);
  ASSERT_TRUE(WaitForEvents(*shell, long{kWarmTexts} * kEngines, 120s))
      << "warm-up did not finish: " << shell->events << " results";
  const std::size_t heapBefore = HeapInUse();

  std::atomic<bool> stop{false};
  std::atomic<long> changes{0};
  std::thread setter([&] {
    for (long i = 0; !stop; ++i) {
      Error err =
          config::Modify([&](config::SettingsForm& doc) { return doc.Update(SettingsChange(i)); });
      if (err) ADD_FAILURE() << err.message();
      ++changes;
      std::this_thread::yield();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::thread producers([&] { Produce(tasks, tally, kWarmTexts, kTexts, kProducers); });

  const long expected = long{kWarmTexts + kTexts} * kEngines;
  if (!WaitForEvents(*shell, expected, 240s)) {
    std::lock_guard lock(shell->mu);
    ADD_FAILURE() << "stalled: " << shell->events << " of " << expected << " results, "
                  << queue->Size() << " tasks queued";
    std::fflush(nullptr);
    std::abort();  // producers or workers are stuck; they cannot be joined
  }
  producers.join();
  stop = true;
  setter.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(200ms);  // a stray extra result would show up now

  std::lock_guard lock(shell->mu);
  EXPECT_EQ(shell->events, expected);
  EXPECT_EQ(shell->duplicates, 0);
  EXPECT_EQ(shell->strangers, 0);
  for (int e = 0; e < kEngines; ++e) {
    SCOPED_TRACE(kNames[e]);
    FlakyEngine& stub = e == 0 ? google : vesk;
    EXPECT_EQ(stub.requests.load(), kWarmTexts + kTexts) << "one request per task";
    EXPECT_EQ(shell->good[e] + shell->failed[e], kWarmTexts + kTexts);
    EXPECT_EQ(shell->failed[e], stub.errors.load()) << "a failure is shown as its error, once";
    EXPECT_GT(stub.errors.load(), 0);
  }
  EXPECT_GT(changes.load(), 100) << "settings were replaced throughout";
  std::printf("%d texts x %d engines in %.1f s with %ld settings changes; heap %zu -> %zu bytes\n",
              kTexts, kEngines, seconds, changes.load(), heapBefore, HeapInUse());
#ifndef VESK_SANITIZED
  // Results, tasks and snapshots are all released: what stays is caches and pools.
  EXPECT_LT(static_cast<long>(HeapInUse()) - static_cast<long>(heapBefore), 2L << 20);
#endif
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
