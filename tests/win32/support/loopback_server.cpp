/*
 * Runs a throw-away HTTP server for tests: an accept thread hands each connection to a worker
 * thread, which parses one request, calls the handler and sends what it returns. The constructor
 * has the socket listening before it starts the accept thread, so a client may connect as soon as
 * construction ends. Workers share one handler and can run it at the same time. stopping_ ends
 * both the accept loop and handlers parked in Hold(), so the destructor sets it before it joins
 * threads.
 */
#include "win32/support/loopback_server.h"

#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>

namespace vesk::test {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  // sin_port was left at 0, so bind let the system pick a free port; it has to be read back for
  // Origin().
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen(listener_, 16);
  acceptor_ = std::thread([this] {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET || stopping_) {
        if (s != INVALID_SOCKET) closesocket(s);
        return;
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, s] { Serve(s); });
    }
  });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // Closing the listener makes the blocked accept fail, which ends the accept thread.
  closesocket(listener_);
  acceptor_.join();
  // With the acceptor joined, workers_ can no longer grow while it is walked.
  std::lock_guard lock(mu_);
  for (auto& w : workers_) w.join();
}

std::string LoopbackServer::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::Hold() {
  while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string LoopbackServer::Answer(int status, const std::string& body,
                                   const std::string& extraHeaders) {
  // extraHeaders is followed directly by the blank line, so each header in it must bring its own
  // "\r\n", as in "Location: /loop\r\n".
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

void LoopbackServer::Serve(SOCKET s) {
  std::string in;
  char buf[4096];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      closesocket(s);
      return;
    }
    in.append(buf, n);
    // Searches the whole buffer again, since the blank line may be split between two reads.
    headEnd = in.find("\r\n\r\n");
  }
  RawRequest req;
  const std::string head = in.substr(0, headEnd);
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  req.method = head.substr(0, sp1);
  req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  req.headers = head.substr(head.find("\r\n") + 2);
  std::size_t length = 0;
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    // The head was cut before its final "\r\n", so the last header line ends at the end of the
    // string.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 15 is the length of "content-length:"; strtoul skips the space after it, so "content-length:
    // 4" gives 4.
    if (line.starts_with("content-length:")) length = std::strtoul(line.c_str() + 15, nullptr, 10);
    at = end + 2;
  }
  req.body = in.substr(headEnd + 4);
  while (req.body.size() < length) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, n);
  }
  // Counted before the handler runs, so a client that has its answer is already included in
  // Count().
  ++count_;
  auto write = [s](const std::string& bytes) {
    // send may take fewer bytes than offered, hence the loop; an empty string sends nothing and
    // returns true.
    for (std::size_t sent = 0; sent < bytes.size();) {
      const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  };
  req.send = write;
  write(handler_(req));
  shutdown(s, SD_SEND);
  closesocket(s);
}

}  // namespace vesk::test
