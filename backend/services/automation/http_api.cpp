// The local HTTP API on cpp-httplib: Debian's library on Linux, the same version's
// header compiled in on Windows (over Winsock). Only the listening socket's
// options differ (http_api_listener.h).
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "backend/common/log.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/registry.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/services/automation/http_api.h"
#include "backend/services/automation/http_api_listener.h"
#include "backend/services/translate_command/translate_command.h"

namespace vesk::automation {
namespace {

using nlohmann::json;

// Translations wait on engines; a few more threads than cores keep short calls
// (show, GET /) answered while they wait.
constexpr size_t kThreads = 16;

std::string Lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void Refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(json{{"error", reason}}.dump(), "application/json");
}

// One engine's answer as a result entry.
json Entry(const std::string& engine, const threadPool::Asked& asked) {
  return {{"engine", engine},
          {"text", engines::answer::ValidUtf8(asked.text)},
          {"error", asked.failed}};
}

struct Translation {
  std::string text;
  std::vector<std::string> engines;
  threadPool::Kwargs kwargs;
};

// The request body of POST /translate, checked; the error is the 400's reason.
Result<Translation> ParseTranslation(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return Error("the body is not valid JSON");
  if (!j.is_object()) return Error("the body must be a JSON object");
  auto text = j.find("text");
  if (text == j.end() || !text->is_string() || text->get_ref<const std::string&>().empty())
    return Error("\"text\" must be a non-empty string");
  Translation t;
  t.text = text->get<std::string>();
  if (auto engines = j.find("engines"); engines != j.end()) {
    if (!engines->is_array()) return Error("\"engines\" must be a list of engine names");
    std::set<std::string> seen;
    for (const json& e : *engines) {
      if (!e.is_string()) return Error("\"engines\" must be a list of engine names");
      const std::string name = e.get<std::string>();
      if (vesk::engines::ForService(name) == nullptr)
        return Error("unknown engine: " + CleanText(name.substr(0, 64)));
      if (!seen.insert(name).second) return Error("engine named twice: " + name);
      t.engines.push_back(name);
    }
  } else {
    t.engines = services::ActiveEngineKeys();
  }
  if (t.engines.empty()) return Error("no engine to ask: none is active and \"engines\" names none");
  std::optional<std::string> from, to;
  for (auto [key, slot] : {std::pair{"from", &from}, std::pair{"to", &to}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_string()) return Error(std::string("\"") + key + "\" must be a language code");
    *slot = it->get<std::string>();
  }
  t.kwargs = services::TaskDirection(t.text, from, to);
  return t;
}

// Every engine asked at once; each answer is handed out as it comes.
class Asks {
 public:
  explicit Asks(Translation t) : t_(std::move(t)) {
    for (size_t i = 0; i < t_.engines.size(); ++i) {
      threads_.emplace_back([this, i, fn = engines::TextOf(*engines::ForService(t_.engines[i]))] {
        threadPool::Asked asked = threadPool::Ask(fn, t_.engines[i], t_.text, t_.kwargs);
        std::lock_guard lock(mu_);
        done_.emplace_back(i, std::move(asked));
        cv_.notify_all();
      });
    }
  }
  size_t Count() const { return t_.engines.size(); }
  // The next answer to come in: its index in the request and the answer.
  std::pair<size_t, threadPool::Asked> Next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !done_.empty(); });
    auto next = std::move(done_.front());
    done_.pop_front();
    return next;
  }
  const std::string& Engine(size_t i) const { return t_.engines[i]; }

 private:
  const Translation t_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<size_t, threadPool::Asked>> done_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

class Api final : public HttpApi {
 public:
  explicit Api(HttpApiOptions options) : options_(std::move(options)) {
    for (auto& o : options_.origins) o = Lower(o);
  }

  ~Api() override {
    for (auto& s : servers_) s->stop();
    threads_.clear();  // joins
  }

  int Port() const override { return port_; }

  Error Start() {
    for (const char* host : {"127.0.0.1", "::1"}) {
      bound_ = INVALID_SOCKET;
      auto server = std::make_unique<httplib::Server>();
      Configure(*server);
      if (port_ == 0 && options_.port == 0) {
        int got = server->bind_to_any_port(host);
        if (got <= 0) return Error("the local interface could not listen on 127.0.0.1");
        port_ = got;
      } else {
        const int want = port_ ? port_ : options_.port;
        if (!server->bind_to_port(host, want)) {
          // No IPv6 loopback on this machine, or something else holds the port there.
          if (std::string(host) == "::1") continue;
          return Error("端口 " + std::to_string(want) + " 已被占用或无法使用");
        }
        port_ = want;
      }
      // Debian's build of the library listens with a backlog of 5: a burst of
      // clients would find the queue full. Listening again on the bound socket
      // only enlarges it (Windows keeps the first backlog; the header compiled
      // in there is built with a larger one).
      if (bound_ != INVALID_SOCKET) ::listen(bound_, kListenBacklog);
      bound_ = INVALID_SOCKET;
      httplib::Server* s = server.get();
      servers_.push_back(std::move(server));
      threads_.emplace_back([s] { s->listen_after_bind(); });
    }
    // A stop that comes before the listening loop has begun would go unseen.
    for (auto& s : servers_)
      for (int i = 0; i < 5000 && !s->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Error();
  }

 private:
  void Configure(httplib::Server& s) {
    s.set_socket_options([this](socket_t sock) {
      SetListenerOptions(sock);
      bound_ = sock;
    });
    s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    s.set_payload_max_length(kMaxBody);
    s.set_keep_alive_timeout(2);
    s.set_read_timeout(5);
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Guard(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    s.Options(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST");
      res.set_header("Access-Control-Allow-Headers", "Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
    });
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"name", "Vesk翻译"}, {"version", options_.version}}.dump(),
                      "application/json");
    });
    s.Post("/translate", [](const httplib::Request& req, httplib::Response& res) {
      Translate(req, res);
    });
    s.Post("/show", [this](const httplib::Request& req, httplib::Response& res) {
      Command c{"show", std::nullopt};
      if (!req.body.empty()) {
        json j = json::parse(req.body, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return Refuse(res, 400, "the body is not a JSON object");
        if (auto t = j.find("text"); t != j.end()) {
          if (!t->is_string()) return Refuse(res, 400, "\"text\" must be a string");
          if (!t->get_ref<const std::string&>().empty()) c.text = CleanText(t->get<std::string>());
        }
      }
      Run(c, res);
    });
    for (const char* name : {"selection", "screenshot"}) {
      s.Post(std::string("/") + name, [this, name](const httplib::Request&, httplib::Response& res) {
        Run(Command{name, std::nullopt}, res);
      });
    }
  }

  // The refusals every request passes first; false when it was refused.
  bool Guard(const httplib::Request& req, httplib::Response& res) {
    // A page on a name that resolves to 127.0.0.1 (DNS rebinding) sends its own name here.
    const std::string host = Lower(req.get_header_value("Host"));
    const std::string port = ":" + std::to_string(port_);
    if (host != "127.0.0.1" + port && host != "[::1]" + port && host != "localhost" + port) {
      Refuse(res, 403, "Host must be 127.0.0.1" + port);
      return false;
    }
    if (req.has_header("Origin")) {
      const std::string origin = Lower(req.get_header_value("Origin"));
      if (std::ranges::find(options_.origins, origin) == options_.origins.end()) {
        Refuse(res, 403, "this origin is not allowed; add it to the settings' allowed origins");
        return false;
      }
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      res.set_header("Vary", "Origin");
    }
    return true;
  }

  void Run(const Command& c, httplib::Response& res) {
    if (options_.run) options_.run(c);
    res.status = 204;
  }

  static void Translate(const httplib::Request& req, httplib::Response& res) {
    auto t = ParseTranslation(req.body);
    if (!t) return Refuse(res, 400, t.err.message());
    auto asks = std::make_shared<Asks>(std::move(t.value));
    if (req.get_param_value("stream") == "1") {
      res.set_chunked_content_provider(
          "application/x-ndjson", [asks](size_t, httplib::DataSink& sink) {
            for (size_t n = 0; n < asks->Count(); ++n) {
              auto [i, asked] = asks->Next();
              std::string line = Entry(asks->Engine(i), asked).dump() + "\n";
              if (!sink.write(line.data(), line.size())) return false;
            }
            sink.done();
            return true;
          });
      return;
    }
    json results = json::array();
    std::vector<json> inOrder(asks->Count());
    for (size_t n = 0; n < asks->Count(); ++n) {
      auto [i, asked] = asks->Next();
      inOrder[i] = Entry(asks->Engine(i), asked);
    }
    for (auto& r : inOrder) results.push_back(std::move(r));
    res.set_content(json{{"results", results}}.dump(), "application/json");
  }

  HttpApiOptions options_;
  int port_ = 0;
  socket_t bound_ = INVALID_SOCKET;  // the socket being bound now (Start's thread only)
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::jthread> threads_;
};

}  // namespace

Result<std::unique_ptr<HttpApi>> StartHttpApi(HttpApiOptions options) {
  auto api = std::make_unique<Api>(std::move(options));
  if (Error err = api->Start()) return err;
  log::Line("http api: listening on port", std::to_string(api->Port()));
  return std::unique_ptr<HttpApi>(std::move(api));
}

}  // namespace vesk::automation
