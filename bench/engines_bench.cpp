// Fan-out benchmark: the real worker pool and the six real engines against
// loopback stub servers. Prints
//   1. the overhead from AddTransTask to the last "updateTransContent" of a text
//      when every engine answers at once (median and p99 over 1,000 texts);
//   2. the total time for six engines that each answer after 100 ms;
//   3. the latency of a first and a second request to the same server, for each
//      kind of client, with the number of connections the server saw.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/request.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/pkg/proxy/proxy.h"
#include "backend/services/trans_task.h"
#include "engines/support/stub_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vesk::test::ScopedEndpoint;
using vesk::test::StubServer;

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
    int devnull = open("/dev/null", O_WRONLY);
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

struct Stubs {
  std::map<std::string, std::unique_ptr<StubServer>> servers;
  std::vector<std::unique_ptr<ScopedEndpoint>> endpoints;
  std::atomic<int> delayMs{0};

  Stubs() {
    auto pause = [this] {
      if (int d = delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    };
    auto make = [&](const std::string& engine, std::vector<std::string> names,
                    StubServer::Handler h) {
      auto s = std::make_unique<StubServer>(std::move(h));
      for (const auto& n : names)
        endpoints.push_back(std::make_unique<ScopedEndpoint>(n, s->Origin()));
      servers[engine] = std::move(s);
    };
    make("google", {"GOOGLE"}, [pause](const httplib::Request&, httplib::Response& res) {
      pause();
      res.set_content(R"({"sentences":[{"trans":"G"},{"translit":"g"}]})", "application/json");
    });
    make("bing", {"BING_AUTH", "BING_API"},
         [pause](const httplib::Request& req, httplib::Response& res) {
           if (req.path == "/translate/auth") {
             res.set_content("token", "text/plain");
             return;
           }
           pause();
           res.set_content(R"([{"translations":[{"text":"B"}]}])", "application/json");
         });
    make("deepl", {"DEEPL_FREE"}, [pause](const httplib::Request&, httplib::Response& res) {
      pause();
      res.set_content(R"({"translations":[{"text":"D"}]})", "application/json");
    });
    make("baidu", {"BAIDU_GENERAL"}, [pause](const httplib::Request&, httplib::Response& res) {
      pause();
      res.set_content(R"({"trans_result":[{"src":"a","dst":"BD"}]})", "application/json");
    });
    make("transmart", {"TRANSMART"}, [pause](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find("text_analysis") != std::string::npos) {
        res.set_content(
            R"({"header":{"ret_code":"succ"},"language":"en","sentence_list":[{"str":"a"}]})",
            "application/json");
        return;
      }
      pause();
      res.set_content(R"({"header":{"ret_code":"succ"},"auto_translation_list":["T"]})",
                      "application/json");
    });
    make("vesk", {"VESK"}, [pause](const httplib::Request&, httplib::Response& res) {
      pause();
      res.set_content(R"({"code":0,"result":["V"]})", "application/json");
    });
  }
};

vesk::config::SettingsForm Document() {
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  DirectProxy direct;
  vesk::proxy::SetForTesting(&direct);
  CountingShell shell;
  vesk::state::SetShell(&shell);
  vesk::config::Publish(Document());
  auto* queue = new vesk::threadPool::TaskQueue(10);
  vesk::threadPool::SetTaskQueue(queue);
  vesk::threadPool::Start(*queue, 10);
  Stubs stubs;
  constexpr long kEngines = 6;
  long expected = 0;
  std::vector<std::string> errors;

  // 1. Overhead with immediate answers.
  std::vector<double> overhead;
  {
    QuietStdout quiet;
    for (int i = 0; i < 50; ++i) {  // warm-up: connections, token, first allocations
      vesk::services::AddTransTask("all", "warm " + std::to_string(i));
      Clock::time_point at;
      if (!shell.WaitFor(expected += kEngines, &at)) errors.push_back("warm-up timed out");
    }
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      vesk::services::AddTransTask("all", "text number " + std::to_string(i));
      Clock::time_point at;
      if (!shell.WaitFor(expected += kEngines, &at)) {
        errors.push_back("a text timed out");
        break;
      }
      overhead.push_back(Ms(at - start));
    }
  }

  // 2. Six engines that each answer after 100 ms.
  std::vector<double> slow;
  stubs.delayMs = 100;
  {
    QuietStdout quiet;
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      vesk::services::AddTransTask("all", "slow " + std::to_string(i));
      Clock::time_point at;
      if (!shell.WaitFor(expected += kEngines, &at)) {
        errors.push_back("a slow text timed out");
        break;
      }
      slow.push_back(Ms(at - start));
    }
  }
  stubs.delayMs = 0;

  // 3. First and second request to one server, per kind of client.
  struct Reuse {
    std::string client;
    double first = 0, second = 0;
    std::size_t connections = 0;
  };
  std::vector<Reuse> reuse;
  {
    QuietStdout quiet;
    using namespace vesk::engines;
    const std::pair<std::string, std::function<bool(const std::string&)>> kinds[] = {
        {"shared default (GET)",
         [](const std::string& url) {
           return static_cast<bool>(GetWithParams(url, std::nullopt));
         }},
        {"fresh, 10 s",
         [](const std::string& url) {
           return static_cast<bool>(
               PostContent(url, "", std::string("x"), Client::Fresh(10000), std::nullopt));
         }},
        {"proxied, 6 s (direct)",
         [](const std::string& url) {
           return static_cast<bool>(
               PostContent(url, "", std::string("x"), Client::Proxied(6000), std::nullopt));
         }},
    };
    for (const auto& [name, send] : kinds) {
      // A server of its own, so the first request has to connect.
      StubServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
      });
      const std::string url = server.Origin() + "/r";
      Reuse r{name};
      auto t0 = Clock::now();
      if (!send(url)) errors.push_back(name + ": first request failed");
      auto t1 = Clock::now();
      if (!send(url)) errors.push_back(name + ": second request failed");
      auto t2 = Clock::now();
      r.first = Ms(t1 - t0);
      r.second = Ms(t2 - t1);
      r.connections = server.Connections();
      reuse.push_back(r);
    }
  }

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
  std::printf("3. first and second request to the same server:\n");
  for (const auto& r : reuse) {
    std::printf("   %-24s first %.3f ms, second %.3f ms, connections %zu\n", r.client.c_str(),
                r.first, r.second, r.connections);
  }
  for (const auto& e : errors) std::printf("error: %s\n", e.c_str());
  std::fflush(stdout);
  // Workers and stub handlers are still parked; leave without unwinding them.
  std::_Exit(errors.empty() ? 0 : 1);
}
