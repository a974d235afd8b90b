/*
 * Serves canned answers on a loopback port and keeps a log of what reached it. One catch-all route
 * logs the request, wakes waiting tests and then runs the current handler, or answers 404 when
 * there is none. Server threads and the test meet at one mutex and condition variable, which also
 * guard the flags that end stalled or unending answers. ScopedEndpoint leads an engine to a stub
 * through an environment variable and puts the former value back afterwards.
 */
#include "engines/support/stub_server.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace vesk::test {

std::string Seen::Query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Tells "/t?" from "/t", for which Query() gives "" alike.
bool Seen::HasQueryMark() const { return target.find('?') != std::string::npos; }

std::string Seen::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Seen::HasHeader(const std::string& name) const { return headers.count(name) > 0; }

std::vector<std::string> Seen::SentHeaderNames() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : headers) {
    // httplib adds these entries to the request on receipt. A header sent twice is listed twice.
    if (k.rfind("REMOTE_", 0) == 0 || k.rfind("LOCAL_", 0) == 0) continue;
    names.push_back(k);
  }
  return names;
}

StubServer::StubServer(Handler handler) : handler_(std::move(handler)) {
  // Enough threads for every worker of the pool plus stalled connections.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_keep_alive_timeout(1);
  server_.set_keep_alive_max_count(100000);
  server_.set_tcp_nodelay(true);
  // The handler is copied under the lock but run outside it: Hold() takes the same mutex and would
  // deadlock otherwise. As logging comes first, WaitForCount() can return while the handler is
  // still stalled.
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      Seen s{req.method, req.target, req.path, req.body, req.headers, req.params};
      seen_.push_back(std::move(s));
      peers_.push_back(req.remote_addr + ":" + std::to_string(req.remote_port));
      h = handler_;
      cv_.notify_all();
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 404;
    }
  };
  server_.Get(".*", route);
  server_.Post(".*", route);
  server_.Put(".*", route);
  server_.Delete(".*", route);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stub server: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
  {
    // Has to come before stop(): the listening thread waits for its pool, and a handler still in
    // Hold() would keep the join below waiting. released_ ends Hold(), stopping_ ends the endless
    // bodies.
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
    cv_.notify_all();
  }
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

// Applies from the next request on; a running one keeps the copy it took.
void StubServer::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void StubServer::Reply(int status, std::string body, std::string contentType) {
  SetHandler([status, body = std::move(body), contentType = std::move(contentType)](
                 const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType);
  });
}

std::string StubServer::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Seen> StubServer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::size_t StubServer::Count() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

bool StubServer::WaitForCount(std::size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, max, [&] { return seen_.size() >= n; });
}

// A client address and port stand for one connection: requests from ports 5000, 5000 and 5001 give
// 2.
std::size_t StubServer::Connections() const {
  std::lock_guard lock(mu_);
  return std::set<std::string>(peers_.begin(), peers_.end()).size();
}

// The first notify is for WaitForHolding(). The wait gives up the mutex, so other requests are
// still logged meanwhile.
bool StubServer::Hold(std::chrono::milliseconds max) {
  std::unique_lock lock(mu_);
  ++holding_;
  cv_.notify_all();
  const bool released = cv_.wait_for(lock, max, [&] { return released_; });
  --holding_;
  cv_.notify_all();
  return released;
}

// Lasting: nothing sets the flag back, so later Hold() calls return true at once.
void StubServer::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

std::size_t StubServer::Holding() const {
  std::lock_guard lock(mu_);
  return holding_;
}

bool StubServer::WaitForHolding(std::size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, max, [&] { return holding_ >= n; });
}

void StubServer::Endless(httplib::Response& res) {
  res.status = 200;
  // httplib calls the provider again as long as it returns true. It never calls sink.done(), so
  // the body goes on until shutdown or a failed write.
  res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
    static const std::string chunk(64 * 1024, '[');
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
    }
    return sink.write(chunk.data(), chunk.size());
  });
}

void StubServer::Trickle(httplib::Response& res, std::chrono::milliseconds interval) {
  res.status = 200;
  res.set_chunked_content_provider(
      "application/json", [this, interval](size_t, httplib::DataSink& sink) {
        {
          std::unique_lock lock(mu_);
          // A sleep that can be cut short: a timeout means it is time for the next byte, a set
          // flag ends the answer.
          if (cv_.wait_for(lock, interval, [&] { return stopping_ || released_; })) return false;
        }
        return sink.write("[", 1);
      });
}

void StubServer::Huge(httplib::Response& res, std::size_t bytes) {
  res.status = 200;
  res.set_content_provider(bytes, "application/json",
                           [this](size_t offset, size_t length, httplib::DataSink& sink) {
                             static const std::string chunk(64 * 1024, 'x');
                             (void)offset;
                             {
                               std::lock_guard lock(mu_);
                               if (stopping_) return false;
                             }
                             // length is what is still owed: 100000 bytes go out as 65536 and then
                             // 34464.
                             return sink.write(chunk.data(), std::min(length, chunk.size()));
                           });
}

namespace {

void SetEnv(const std::string& name, const char* value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value : "");  // "" removes it there
#else
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEndpoint::ScopedEndpoint(std::string name, const std::string& origin)
    : var_("VESK_ENDPOINT_" + std::move(name)) {
  // Copied because the pointer may not survive the change below. had_ keeps a variable that was
  // set but empty apart from one that was unset.
  if (const char* old = std::getenv(var_.c_str())) {
    had_ = true;
    old_ = old;
  }
  SetEnv(var_, origin.c_str());
}

// Objects for the same name must end in reverse order of creation, or an outdated value is put
// back.
ScopedEndpoint::~ScopedEndpoint() {
  SetEnv(var_, had_ ? old_.c_str() : nullptr);
}

}  // namespace vesk::test
