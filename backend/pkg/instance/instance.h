#pragma once
// One running program per user session: the first start keeps a claim and
// listens; a later start hands it a short message (show the window, run a
// command) and then ends.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::instance {

// Held by the first start for as long as it runs; dropping it lets the next start be first.
class Claim {
 public:
  virtual ~Claim() = default;
};

// A message longer than this is refused unread.
inline constexpr std::size_t kMaxMessage = 256 * 1024;
// An answer longer than this is cut.
inline constexpr std::size_t kMaxAnswer = 1024;

// What the running program answers a message with, and what it does once the
// answer has gone out (the later start may end while then runs).
struct Reply {
  std::string answer;
  std::function<void()> then;
};

// Runs on a thread of the holder's for each message a later start sends (several
// at once); the message is at most kMaxMessage bytes and may be anything.
using Handler = std::function<Reply(const std::string& message)>;

struct Outcome {
  // Set when this start is the first one.
  std::unique_ptr<Claim> claim;
  // True when a running program took the message: answer is what it said.
  bool handedOver = false;
  std::string answer;
  // None of the above: why uniqueness could not be set up.
  Error err;
};

// The facility (the shape of common/native.h): key names the program (tests use
// keys of their own). A later start sends message to the first one, whose handler
// answers it.
class Instance {
 public:
  virtual ~Instance() = default;
  virtual Outcome Acquire(const std::string& key, const std::string& message,
                          Handler handler) = 0;
};

// This platform's: a Unix socket on Linux, a named pipe on Windows.
std::unique_ptr<Instance> NewNative();
// The process's, or a test's native::Replacement<Instance>; Acquire uses it.
Instance& Native();

Outcome Acquire(const std::string& key, const std::string& message, Handler handler);

// The message a plain start sends, and the handler that shows the window for it.
inline constexpr char kShowMessage[] = "show";
inline Outcome Acquire(const std::string& key, std::function<void()> onActivate) {
  return Acquire(key, kShowMessage, [onActivate](const std::string& m) {
    if (m != kShowMessage) return Reply{"error: unknown message", {}};
    return Reply{"ok", onActivate};
  });
}

}  // namespace vesk::instance
