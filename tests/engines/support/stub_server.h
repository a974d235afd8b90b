#pragma once
// A loopback HTTP server for engine tests: it records every request and answers
// through a handler the test sets. Handlers may stall with Hold(); the server
// releases them when it is destroyed, so a test never hangs on its own stub.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

struct Seen {
  std::string method;
  std::string target;  // raw request target: path and query as sent
  std::string path;    // decoded path
  std::string body;
  httplib::Headers headers;
  httplib::Params params;

  // The part of the target after "?", exactly as sent ("" when none).
  std::string Query() const;
  bool HasQueryMark() const;
  std::string Header(const std::string& name) const;  // "" when absent
  bool HasHeader(const std::string& name) const;
  // The header names the client sent, without the server's own REMOTE_/LOCAL_ entries.
  std::vector<std::string> SentHeaderNames() const;
};

class StubServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit StubServer(Handler handler = {});
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  void SetHandler(Handler handler);
  // Every request gets this status and body.
  void Reply(int status, std::string body, std::string contentType = "application/json");

  int Port() const { return port_; }
  std::string Origin() const;  // "http://127.0.0.1:<port>"

  std::vector<Seen> Requests() const;
  std::size_t Count() const;
  bool WaitForCount(std::size_t n, std::chrono::milliseconds max) const;
  // Distinct client connections seen so far (keep-alive reuse shows as fewer).
  std::size_t Connections() const;

  // For handlers: blocks until Release(), destruction, or max has passed.
  // True when released.
  bool Hold(std::chrono::milliseconds max = std::chrono::minutes(5));
  void Release();
  // How many handlers are inside Hold() now.
  std::size_t Holding() const;
  bool WaitForHolding(std::size_t n, std::chrono::milliseconds max) const;

  // Answers whose body never ends (chunked), or is `bytes` long (Content-Length),
  // both generated lazily; they stop when the server shuts down.
  void Endless(httplib::Response& res);
  void Huge(httplib::Response& res, std::size_t bytes);
  // An answer that sends one byte per interval until Release() or shutdown.
  void Trickle(httplib::Response& res, std::chrono::milliseconds interval);

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Handler handler_;
  std::vector<Seen> seen_;
  std::vector<std::string> peers_;
  std::size_t holding_ = 0;
  bool released_ = false;
  bool stopping_ = false;
};

// Points VESK_ENDPOINT_<name> at an origin for the life of the object.
class ScopedEndpoint {
 public:
  ScopedEndpoint(std::string name, const std::string& origin);
  ~ScopedEndpoint();
  ScopedEndpoint(const ScopedEndpoint&) = delete;
  ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;

 private:
  std::string var_;
  bool had_ = false;
  std::string old_;
};

}  // namespace vesk::test
