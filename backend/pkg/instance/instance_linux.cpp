// One instance per user session on Linux: a lock file held with flock (the
// kernel drops it when the holder dies, so a crash never blocks the next start)
// and a Unix socket beside it that later starts connect to.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "backend/common/log.h"
#include "backend/pkg/instance/instance.h"

namespace vesk::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kShow[] = "show\n";
constexpr char kDone[] = "ok\n";
// A start that holds the lock binds its socket straight away, so a holder that
// has not answered for this long is hung, not starting.
constexpr auto kHandOverLimit = 10s;
constexpr int kReplyWaitMs = 5000;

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

bool WriteAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one short line, waiting at most timeoutMs in all.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.size() < 16 && (line.empty() || line.back() != '\n')) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char c[16];
    ssize_t n = ::recv(fd, c, sizeof c - line.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  return line;
}

class SocketClaim final : public Claim {
 public:
  SocketClaim(Fd lock, Fd listener, std::string path, std::function<void()> onActivate)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        path_(std::move(path)),
        onActivate_(std::move(onActivate)) {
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
      if (ReadLine(conn.get(), kReplyWaitMs) != kShow) continue;
      // Answer first: the later start may end while the window is being raised.
      WriteAll(conn.get(), kDone);
      conn.Reset();
      if (onActivate_) onActivate_();
    }
  }

  Fd lock_;
  Fd listener_;
  std::string path_;
  std::function<void()> onActivate_;
  Fd stopRead_, stopWrite_;
  std::jthread thread_;
};

// Asks the running program to show itself; true when it confirmed.
bool HandOver(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (!WriteAll(s.get(), kShow)) return false;
  return ReadLine(s.get(), kReplyWaitMs) == kDone;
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
  if (::listen(s.get(), 8) != 0) return Error(std::string("listen: ") + std::strerror(errno));
  return s;
}

}  // namespace

Outcome Acquire(const std::string& key, std::function<void()> onActivate) {
  Outcome out;
  auto dir = RuntimeFolder();
  if (!dir) {
    out.err = dir.err;
    return out;
  }
  std::string base = dir.value + "/" + key + "-" + DisplayTag();
  std::string lockPath = base + ".lock", sockPath = base + ".sock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    out.err = Error("open " + lockPath + ": " + std::strerror(errno));
    return out;
  }
  auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = Listen(sockPath);
      if (!listener) {
        out.err = listener.err;
        return out;
      }
      out.claim = std::make_unique<SocketClaim>(std::move(lock), std::move(listener.value),
                                                sockPath, std::move(onActivate));
      return out;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      out.err = Error("lock " + lockPath + ": " + std::strerror(errno));
      return out;
    }
    if (HandOver(sockPath)) {
      out.handedOver = true;
      return out;
    }
    // The holder is between taking the lock and listening, or has just ended.
    if (std::chrono::steady_clock::now() >= deadline) {
      out.err = Error("the running program does not answer on " + sockPath);
      return out;
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace vesk::instance
