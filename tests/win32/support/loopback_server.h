#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the transport tests under Wine: each
// connection reads one request and writes the handler's raw answer, then closes.
#include <winsock2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

struct RawRequest {
  std::string method, target, headers, body;
  // Sends part of the answer now, for answers that arrive in pieces; false once
  // the client has gone.
  std::function<bool(const std::string&)> send;
};

class LoopbackServer {
 public:
  // Returns the whole answer (status line, headers, body). It may block in Hold().
  using Handler = std::function<std::string(const RawRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  std::string Origin() const;
  int Count() const { return count_.load(); }
  // For handlers: waits until the server is destroyed.
  void Hold();

  static std::string Answer(int status, const std::string& body,
                            const std::string& extraHeaders = "");

 private:
  void Serve(SOCKET s);
  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vesk::test
