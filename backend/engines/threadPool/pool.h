#pragma once
// The translation task queue and its workers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/blocking_queue.h"
#include "backend/common/error.h"
#include "backend/common/shell.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::threadPool {

struct TransTask {
  std::string SrcText;
  std::string EngineName;
  std::string FuncName;
  Kwargs Kwargs_;           // "tl" and "sl"
  std::uint64_t Round = 0;  // shared by the tasks of one text sent together
  std::string App;          // the application the text came from; empty when typed
};

using TaskQueue = BlockingQueue<TransTask>;

// An engine's answer when one of its credentials cannot be unsealed on this machine.
inline constexpr const char* kErrSealedCredential = "凭据无法解密，请重新填写";

// One engine asked about one text the way a worker asks it: a credential that stays
// sealed is never sent and nothing the engine throws escapes. The text is the
// translation, or the failure's message when failed is set; then kind names the
// failure for the page ("timeout", "stall", "tooLarge", "aborted", "network",
// "proxy", "auth", "rateLimit", "status", "unsupportedTarget",
// "unsupportedSource", "sealedCredential" or "other"), status is the HTTP status
// when an answer came, and proxy the proxy that could not be reached.
struct Asked {
  std::string text;
  bool failed = true;
  std::string kind;
  long status = 0;
  std::string proxy;
};
Asked Ask(const EngineFunc& fn, const std::string& engine, const std::string& text,
          const Kwargs& kwargs);

// Called on the worker after each answer has gone to its card: the task, the
// answer and the source language the card shows. The history hangs here.
using AnswerHook = std::function<void(const TransTask&, const Asked&, const std::string& from)>;

// How many workers each engine may hold at once. A task over its engine's share
// waits and runs on a worker of that engine as one comes free, so a stuck engine
// cannot take every worker. At most kMaxWaiting tasks wait per engine; the worker
// bringing one more waits up to kRoomWait for room, then the oldest is dropped.
class Shares {
 public:
  static constexpr std::size_t kMaxWaiting = 10;
  static constexpr std::chrono::seconds kRoomWait{2};
  explicit Shares(int perEngine);
  // True: the task may run now. False: it was taken to wait.
  bool Enter(TransTask& task);
  // The engine's next waiting task, or none (and the engine's worker is given back).
  std::optional<TransTask> Next(const std::string& engine);

 private:
  std::mutex mu_;
  std::condition_variable room_;
  const int perEngine_;
  std::map<std::string, int> running_;
  std::map<std::string, std::deque<TransTask>> waiting_;
};

// The streams running now, by engine: a newer task of an engine stops the ones
// before it, so the card only ever fills with the newest text.
class Streams {
 public:
  std::stop_source Begin(const std::string& engine);
  void End(const std::string& engine, const std::stop_source& stop);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::stop_source>> running_;
};

// The body of one worker: answers go to the page through shell as
// "updateTransContent", then to answered when set; returns when the queue is
// closed and drained.
void runTask(TaskQueue& queue, Shares& shares, Streams& running, Shell& shell,
             const AnswerHook& answered = {});

// count workers on queue, each engine holding at most a third of them.
class Workers {
 public:
  Workers(TaskQueue& queue, Shell& shell, int count, AnswerHook answered = {});
  ~Workers() { Stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Closes the queue; the workers answer what is queued and end, and are waited for.
  void Stop();

 private:
  TaskQueue& queue_;
  Shares shares_;
  Streams streams_;
  AnswerHook answered_;
  std::vector<std::jthread> threads_;
};
// The first transServices entry named name, as a view (empty when none).
config::Service getEngineConfig(const std::string& name);

}  // namespace vesk::threadPool
