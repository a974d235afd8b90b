// The one-instance channel on Linux with real sockets in a private runtime
// folder: messages and answers, clients that never speak, oversized messages,
// a connection from another user and a runtime folder that is not the user's.
#include "backend/pkg/instance/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    run = fs::temp_directory_path() / ("vesk-instance-" + std::to_string(::getpid()));
    fs::remove_all(run);
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("DISPLAY", ":test", 1);
  }
  void TearDown() override { fs::remove_all(run); }

  std::string Socket() const { return (run / "key-_test.sock").string(); }

  // Takes the claim with a handler that records each message and answers "ok".
  std::unique_ptr<Claim> Hold() {
    auto out = Acquire("key", "unused", [this](const std::string& m) {
      std::lock_guard lock(mu);
      got.push_back(m);
      return Reply{"ok: " + std::to_string(m.size()), [this] { ++after; }};
    });
    EXPECT_TRUE(out.claim) << out.err.message();
    return std::move(out.claim);
  }

  std::vector<std::string> Got() {
    std::lock_guard lock(mu);
    return got;
  }

  fs::path run;
  std::mutex mu;
  std::vector<std::string> got;
  std::atomic<int> after{0};
};

int Connect(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Everything the other end sends until it closes (or 10 s pass).
std::string ReadAll(int s) {
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  return out;
}

TEST_F(Instance, LaterStartsHandTheirMessageOverAndGetTheAnswer) {
  auto claim = Hold();
  ASSERT_TRUE(claim);
  std::string text = "{\"command\":\"show\",\"text\":\"你好\\nworld\"}";
  auto second = Acquire("key", text, nullptr);
  EXPECT_TRUE(second.handedOver) << second.err.message();
  EXPECT_FALSE(second.claim);
  EXPECT_EQ(second.answer, "ok: " + std::to_string(text.size()));
  EXPECT_EQ(Got(), std::vector<std::string>{text});
  for (int i = 0; i < 500 && after.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(after.load(), 1) << "what follows the answer runs";

  // The plain start's show message and the claim's end.
  std::atomic<int> shown{0};
  claim.reset();
  auto first = Acquire("key", [&] { ++shown; });
  ASSERT_TRUE(first.claim) << "a dropped claim frees the key";
  auto again = Acquire("key", [] {});
  EXPECT_TRUE(again.handedOver);
  EXPECT_EQ(again.answer, "ok");
  for (int i = 0; i < 500 && shown.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shown.load(), 1);
}

TEST_F(Instance, SilentClientsDoNotKeepALaterStartFromHandingOver) {
  auto claim = Hold();
  ASSERT_TRUE(claim);
  // Served one after another, eight of these would hold the channel past the
  // later start's patience; each is dropped after a short limit of its own.
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    int s = Connect(Socket());
    ASSERT_GE(s, 0);
    silent.push_back(s);
  }
  auto later = Acquire("key", "show", nullptr);
  EXPECT_TRUE(later.handedOver) << later.err.message();
  EXPECT_FALSE(later.claim) << "a second instance ran";
  for (int s : silent) {
    EXPECT_EQ(ReadAll(s), "") << "a client that says nothing gets no answer, and is let go";
    ::close(s);
  }
  EXPECT_EQ(Got(), std::vector<std::string>{"show"});
}

TEST_F(Instance, OversizedMessageIsRefusedWithoutReachingTheHandler) {
  auto claim = Hold();
  ASSERT_TRUE(claim);
  int s = Connect(Socket());
  ASSERT_GE(s, 0);
  std::string big(kMaxMessage + 1, 'x');
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < big.size()) {
      ssize_t n = ::send(s, big.data() + sent, big.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(s, SHUT_WR);
  });
  EXPECT_EQ(ReadAll(s), "error: message too long\n");
  writer.join();
  ::close(s);
  EXPECT_TRUE(Got().empty());
  // The channel still serves the next start.
  EXPECT_TRUE(Acquire("key", "show", nullptr).handedOver);
}

// Runs fn in a child process as the user nobody; its exit status is fn's result.
int AsNobody(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(Instance, AnotherUsersConnectionIsRefusedByItsCredentials) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a second user";
  auto claim = Hold();
  ASSERT_TRUE(claim);
  // Open the way as a careless permission would, so only the peer check stands.
  fs::permissions(run, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(Socket(), fs::perms::all);
  std::string path = Socket();
  int status = AsNobody([&] {
    int s = Connect(path);
    if (s < 0) return 2;
    ::send(s, "show", 4, MSG_NOSIGNAL);
    ::shutdown(s, SHUT_WR);
    return ReadAll(s).empty() ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "2: could not connect, 3: got an answer";
  EXPECT_TRUE(Got().empty()) << "the other user's message reached the handler";
}

TEST_F(Instance, ARuntimeFolderThatIsNotTheUsersOwnIsNotTrusted) {
  struct Case {
    const char* what;
    fs::perms perms;
    bool otherOwner;
    const char* says;
  } cases[] = {
      {"group-writable", fs::perms::owner_all | fs::perms::group_all, false, "writable"},
      {"world-writable", fs::perms::all, false, "writable"},
      {"another user's", fs::perms::owner_all, true, "another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && ::geteuid() != 0) continue;
    fs::permissions(run, c.perms);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(run.c_str(), kNobody, kNobody), 0);
    }
    bool ran = false;
    auto out = Acquire("key", "show", [&](const std::string&) {
      ran = true;
      return Reply{"ok", {}};
    });
    EXPECT_FALSE(out.claim);
    EXPECT_FALSE(out.handedOver);
    EXPECT_NE(out.err.message().find(c.says), std::string::npos) << out.err.message();
    EXPECT_FALSE(ran);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(run.c_str(), ::geteuid(), ::getegid()), 0);
    }
  }
}

}  // namespace
}  // namespace vesk::instance
