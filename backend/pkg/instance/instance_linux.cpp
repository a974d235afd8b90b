// One instance per user session on Linux: a lock file held with flock (the
// kernel drops it when the holder dies, so a crash never blocks the next start)
// and a Unix socket beside it that later starts connect to. Both ends check that
// the other runs as the same user, and the folder they live in must be the user's.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <memory>
#include <utility>

#include "backend/common/log.h"
#include "backend/common/task_group.h"
#include "backend/pkg/instance/instance.h"

namespace vesk::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A start that holds the lock binds its socket straight away, so a holder that
// has not answered for this long is hung, not starting.
constexpr auto kHandOverLimit = 10s;
constexpr auto kReplyWait = 5s;
// A client gets this long to send its message; several are served at once, so a
// silent one only holds its own slot.
constexpr auto kClientLimit = 2s;
constexpr int kMaxClients = 16;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Programs on different displays are different sessions: a window can only be
// shown on the display it lives on.
std::string DisplayTag() {
  std::string d = Env("DISPLAY");
  if (d.empty()) d = Env("WAYLAND_DISPLAY");
  std::string tag;
  for (char c : d) tag += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return tag.empty() ? "none" : tag;
}

// A folder someone else owns or may write into could hold a socket of theirs
// that answers in our program's name.
Error CheckOwnFolder(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Error("stat " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Error(dir + " is not a folder");
  if (st.st_uid != ::geteuid()) return Error(dir + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Error(dir + " is writable by other users");
  return Error();
}

// $XDG_RUNTIME_DIR, else the user's cache folder (the same fallback GLib uses).
Result<std::string> RuntimeFolder() {
  std::string dir = Env("XDG_RUNTIME_DIR");
  if (dir.empty()) {
    dir = Env("XDG_CACHE_HOME");
    if (dir.empty()) {
      std::string home = Env("HOME");
      if (home.empty()) return Error("no runtime folder: HOME is not set");
      dir = home + "/.cache";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error("create " + dir + ": " + ec.message());
  }
  if (Error err = CheckOwnFolder(dir)) return err;
  return dir;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

bool WriteAll(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLOUT, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer ends its side, at most limit bytes (one more tells that
// there was more) and until deadline. False when the time ran out or the read failed.
bool ReadUntilEnd(int fd, size_t limit, Clock::time_point deadline, std::string& out) {
  char buf[4096];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit + 1 - out.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return true;
  }
}

class SocketClaim final : public Claim {
 public:
  SocketClaim(Fd lock, Fd listener, std::string path, Handler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        path_(std::move(path)),
        handler_(std::move(handler)) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) == 0) {
      stopRead_ = Fd(pipe[0]);
      stopWrite_ = Fd(pipe[1]);
    }
    thread_ = std::jthread([this] { Serve(); });
  }

  ~SocketClaim() override {
    if (stopWrite_.get() >= 0) (void)!::write(stopWrite_.get(), "x", 1);
    thread_.join();
    clients_.Stop();
    ::unlink(path_.c_str());
  }

 private:
  void Serve() {
    for (;;) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
      int r = ::poll(p, stopRead_.get() >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) continue;
      if (!SameUser(conn.get())) {
        log::Line("instance:", "refused a connection from another user");
        continue;
      }
      if (active_.fetch_add(1) >= kMaxClients) {
        active_.fetch_sub(1);
        log::Line("instance:", "too many clients at once; one refused");
        continue;
      }
      clients_.Run([this, fd = std::make_shared<Fd>(std::move(conn))] {
        ServeOne(fd->get());
        active_.fetch_sub(1);
      });
    }
  }

  void ServeOne(int fd) {
    auto deadline = Clock::now() + kClientLimit;
    std::string message;
    if (!ReadUntilEnd(fd, kMaxMessage, deadline, message)) return;
    Reply reply;
    if (message.size() > kMaxMessage)
      reply.answer = "error: message too long";
    else if (handler_)
      reply = handler_(message);
    std::string answer = reply.answer.substr(0, kMaxAnswer);
    if (WriteAll(fd, answer + "\n", Clock::now() + kClientLimit))
      ::shutdown(fd, SHUT_WR);
    if (reply.then) reply.then();
  }

  Fd lock_;
  Fd listener_;
  std::string path_;
  Handler handler_;
  Fd stopRead_, stopWrite_;
  std::atomic<int> active_{0};
  TaskGroup clients_;
  std::jthread thread_;
};

enum class HandOverResult { kAnswered, kNoAnswer, kForeign };

// Sends the message to the running program; its answer goes to answer.
HandOverResult HandOver(const std::string& path, const std::string& message, std::string& answer) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return HandOverResult::kNoAnswer;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return HandOverResult::kNoAnswer;
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return HandOverResult::kNoAnswer;
  if (!SameUser(s.get())) return HandOverResult::kForeign;
  auto deadline = Clock::now() + kReplyWait;
  if (!WriteAll(s.get(), message, deadline) || ::shutdown(s.get(), SHUT_WR) != 0)
    return HandOverResult::kNoAnswer;
  std::string got;
  ReadUntilEnd(s.get(), kMaxAnswer, deadline, got);
  if (got.empty() || got.back() != '\n') return HandOverResult::kNoAnswer;
  got.pop_back();
  answer = std::move(got);
  return HandOverResult::kAnswered;
}

Result<Fd> Listen(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return Error("socket path too long: " + path);
  // Whatever is there was left by a program that no longer holds the lock.
  ::unlink(path.c_str());
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return Error(std::string("socket: ") + std::strerror(errno));
  mode_t old = ::umask(0077);
  int bound = ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int bindErr = errno;
  ::umask(old);
  if (bound != 0) return Error("bind " + path + ": " + std::strerror(bindErr));
  if (::listen(s.get(), 32) != 0) return Error(std::string("listen: ") + std::strerror(errno));
  return s;
}

}  // namespace

static Outcome AcquireHere(const std::string& key, const std::string& message,
                           Handler handler) {
  Outcome out;
  auto dir = RuntimeFolder();
  if (!dir) {
    out.err = dir.err;
    return out;
  }
  std::string base = dir.value + "/" + key + "-" + DisplayTag();
  std::string lockPath = base + ".lock", sockPath = base + ".sock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    out.err = Error("open " + lockPath + ": " + std::strerror(errno));
    return out;
  }
  auto deadline = Clock::now() + kHandOverLimit;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = Listen(sockPath);
      if (!listener) {
        out.err = listener.err;
        return out;
      }
      out.claim = std::make_unique<SocketClaim>(std::move(lock), std::move(listener.value),
                                                sockPath, std::move(handler));
      return out;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      out.err = Error("lock " + lockPath + ": " + std::strerror(errno));
      return out;
    }
    switch (HandOver(sockPath, message, out.answer)) {
      case HandOverResult::kAnswered:
        out.handedOver = true;
        return out;
      case HandOverResult::kForeign:
        out.err = Error("the program on " + sockPath + " runs as another user");
        return out;
      case HandOverResult::kNoAnswer:
        break;
    }
    // The holder is between taking the lock and listening, or has just ended.
    if (Clock::now() >= deadline) {
      out.err = Error("the running program does not answer on " + sockPath);
      return out;
    }
    std::this_thread::sleep_for(100ms);
  }
}

namespace {

// The claim is a lock file and a Unix socket in the runtime folder.
class SocketInstance final : public Instance {
 public:
  Outcome Acquire(const std::string& key, const std::string& message, Handler handler) override {
    return AcquireHere(key, message, std::move(handler));
  }
};

}  // namespace

std::unique_ptr<Instance> NewNative() { return std::make_unique<SocketInstance>(); }

}  // namespace vesk::instance
