/*
 * Turns fuzz bytes into scripted HTTP replies and serves them from background threads.
 * SplitAnswers cuts the input into Answers, Queue installs them, and a client pointed at Origin()
 * receives them in order. One detached thread accepts connections and starts another for each, so
 * the answer queue is shared and guarded by a mutex. Those threads keep using the server object
 * and nothing stops them, so it must live as long as the process.
 */
#pragma once
// A loopback HTTP/1.1 server for fuzz targets: every request, on any connection,
// gets the next queued answer (status and body), or 404 when none is queued.
// Kept free of libraries so a fuzz target links nothing but its module.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::fuzzing {

struct Answer {
  int status = 200;
  std::string body;
};

// Splits fuzz input into answers: parts separated by "\n===\n"; a part that starts
// with "!" and three digits (200 to 599) has that status, the rest of the line
// dropped. Informational statuses would make the client wait for a final answer.
inline std::vector<Answer> SplitAnswers(std::string_view data) {
  std::vector<Answer> out;
  static constexpr std::string_view kSep = "\n===\n";
  for (;;) {
    std::size_t at = data.find(kSep);
    std::string_view part = data.substr(0, at);
    Answer a;
    if (part.size() >= 4 && part[0] == '!' && part[1] >= '2' && part[1] <= '5' &&
        part[2] >= '0' && part[2] <= '9' && part[3] >= '0' && part[3] <= '9') {
      a.status = (part[1] - '0') * 100 + (part[2] - '0') * 10 + (part[3] - '0');
      std::size_t nl = part.find('\n');
      // A status line with no line end leaves nothing for the body.
      part = nl == std::string_view::npos ? std::string_view() : part.substr(nl + 1);
    }
    a.body.assign(part);
    out.push_back(std::move(a));
    if (at == std::string_view::npos) break;
    data.remove_prefix(at + kSep.size());
  }
  return out;
}

class AnswerServer {
 public:
  AnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the system picks a free one; getsockname then reads it back for
    // Origin(). Listening begins before the constructor returns, so a client may connect at once.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    std::thread([this] { AcceptLoop(); }).detach();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces the queue instead of adding to it, so answers one input left unused can't reach the
  // next.
  void Queue(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    answers_.assign(std::make_move_iterator(answers.begin()),
                    std::make_move_iterator(answers.end()));
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }

  Answer Next() {
    std::lock_guard lock(mu_);
    if (answers_.empty()) return {404, ""};
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

  void Serve(int fd) {
    // Holds bytes read but not yet consumed. It outlives each request because a read may also
    // bring in the start of the next one on the same connection.
    std::string in;
    char buf[16384];
    for (;;) {
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return Close(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t body_len = 0;
      std::string head = in.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The name is matched in the lower-cased head, with the preceding line end so it can't match
      // inside another header. The 17 skips "\r\ncontent-length:"; without the header the body
      // length stays 0.
      if (std::size_t cl = head.find("\r\ncontent-length:"); cl != std::string::npos)
        body_len = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
      // A client that sends this may hold its body back until told to continue, and the read below
      // would wait for it.
      if (head.find("\r\nexpect: 100-continue") != std::string::npos &&
          !WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return Close(fd);
      while (in.size() < head_end + 4 + body_len) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return Close(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      in.erase(0, head_end + 4 + body_len);
      Answer a = Next();
      if (a.status == 204 || a.status == 304) a.body.clear();  // these never carry a body
      // The exact Content-Length marks where the answer ends, so the connection can stay open for
      // another request.
      std::string out = "HTTP/1.1 " + std::to_string(a.status) +
                        " Fuzz\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
      if (!WriteAll(fd, out)) return Close(fd);
    }
  }

  static bool WriteAll(int fd, const std::string& out) {
    for (std::size_t sent = 0; sent < out.size();) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
      // error return rather than a SIGPIPE that would end the process.
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  static void Close(int fd) { ::close(fd); }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::deque<Answer> answers_;
};

}  // namespace vesk::fuzzing
