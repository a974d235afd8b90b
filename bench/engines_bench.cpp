// Fan-out benchmark: the real worker pool and the six real engines against
// loopback stub servers. Prints
//   1. the overhead from AddTransTask to the last "updateTransContent" of a text
//      when every engine answers at once (median and p99 over 1,000 texts);
//   2. the total time for six engines that each answer after 100 ms;
//   3. the latency of a first and a second request to the same server, for each
//      kind of client, with the number of connections the server saw.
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
#include "backend/services/trans_task/trans_task.h"
#include "bench/fanout.h"
#include "engines/support/stub_server.h"

namespace {

using bench::Clock;
using vesk::test::ScopedEndpoint;
using vesk::test::StubServer;

struct Stubs {
  std::map<std::string, std::unique_ptr<StubServer>> servers;
  std::vector<std::unique_ptr<ScopedEndpoint>> endpoints;
  std::vector<std::pair<std::string, std::string>> named;  // endpoint name, origin
  std::atomic<int> delayMs{0};

  Stubs() {
    auto pause = [this] {
      if (int d = delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    };
    auto make = [&](const std::string& engine, std::vector<std::string> names,
                    StubServer::Handler h) {
      auto s = std::make_unique<StubServer>(std::move(h));
      for (const auto& n : names) {
        endpoints.push_back(std::make_unique<ScopedEndpoint>(n, s->Origin()));
        named.emplace_back(n, s->Origin());
      }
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

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  // --serve: only the stubs, immediate and answering after 100 ms, for the Windows
  // build under Wine (engines_bench_win32.exe): one "fast|slow NAME ORIGIN" line per
  // endpoint, then "ready"; they serve until standard input ends.
  if (argc > 1 && std::string(argv[1]) == "--serve") {
    Stubs fast, slow;
    slow.delayMs = 100;
    for (const auto& [stubs, kind] : {std::pair{&fast, "fast"}, std::pair{&slow, "slow"}})
      for (const auto& [name, origin] : stubs->named)
        std::printf("%s %s %s\n", kind, name.c_str(), origin.c_str());
    std::puts("ready");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    std::_Exit(0);
  }
  Stubs stubs;
  const Fanout fanout = MeasureFanout([&](bool slow) { stubs.delayMs = slow ? 100 : 0; });
  std::vector<std::string> errors = fanout.errors;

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

  PrintFanout(fanout);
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
