/*
 * Runs an HTTP server on its own thread that logs GET and POST requests, sends them on to the host
 * named in their absolute target and hands back the upstream's status, body and content type.
 * Handlers run on pool threads, so the log sits behind a mutex. FixedSystemProxy is separate: it
 * answers reads from a stored value and counts them under its own lock.
 */
#include "engines/support/recording_proxy.h"

#include <chrono>
#include <stdexcept>

namespace vesk::test {

RecordingProxy::RecordingProxy() {
  // A kept-alive connection occupies one pool thread, so this bounds how many are served at once.
  // The server owns the returned queue.
  server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_.set_keep_alive_timeout(1);
  server_.set_keep_alive_max_count(100000);
  server_.set_tcp_nodelay(true);
  auto forward = [this](const httplib::Request& req, httplib::Response& res) { Forward(req, res); };
  server_.Get(".*", forward);
  server_.Post(".*", forward);
  // Binding before the thread starts means the port is known, and a failure can throw, while there
  // is no thread to join yet.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("recording proxy: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingProxy::~RecordingProxy() {
  // stop() makes listen_after_bind() return; without it the join would wait for good.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string RecordingProxy::Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordingProxy::Passed> RecordingProxy::Requests() const {
  std::lock_guard lock(mu_);
  return passed_;
}

std::size_t RecordingProxy::Count() const {
  std::lock_guard lock(mu_);
  return passed_.size();
}

// Logs the request before looking at it, so refused and failed ones count as well.
void RecordingProxy::Forward(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    passed_.push_back({req.method, req.target, req.body, req.headers});
  }
  // Only absolute-form targets ("http://host:port/path") are proxy requests.
  const std::string prefix = "http://";
  if (req.target.rfind(prefix, 0) != 0) {
    res.status = 400;
    res.set_content("not a proxy request", "text/plain");
    return;
  }
  const auto slash = req.target.find('/', prefix.size());
  const std::string authority = req.target.substr(prefix.size(), slash - prefix.size());
  const std::string rest = slash == std::string::npos ? "/" : req.target.substr(slash);
  const auto colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));

  httplib::Client upstream(host, port);
  upstream.set_connection_timeout(5);
  upstream.set_read_timeout(30);
  httplib::Headers headers;
  for (const auto& [k, v] : req.headers) {
    // The client writes its own Host and Content-Length, the connection headers concern one hop,
    // and the REMOTE_ and LOCAL_ entries were added by httplib on receipt.
    if (k == "Host" || k == "Proxy-Connection" || k == "Connection" || k == "Content-Length" ||
        k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    headers.emplace(k, v);
  }
  const std::string type = req.get_header_value("Content-Type");
  httplib::Result r = req.method == "POST" ? upstream.Post(rest, headers, req.body, type)
                                           : upstream.Get(rest, headers);
  // An empty result means no response came at all; an upstream error status passes through below.
  if (!r) {
    res.status = 502;
    res.set_content("upstream failed", "text/plain");
    return;
  }
  res.status = r->status;
  res.set_content(r->body, r->get_header_value("Content-Type"));
}

FixedSystemProxy::FixedSystemProxy(Result<proxy::Setting> answer) : answer_(std::move(answer)) {}

Result<proxy::Setting> FixedSystemProxy::Read() {
  std::lock_guard lock(mu_);
  ++reads_;
  return answer_;
}

void FixedSystemProxy::Set(Result<proxy::Setting> answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}

int FixedSystemProxy::Reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace vesk::test
