#pragma once
// The translation task queue and its workers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "backend/common/blocking_queue.h"
#include "backend/common/error.h"
#include "backend/config/settings.h"

namespace vesk::threadPool {

using Kwargs = std::map<std::string, std::string>;

struct TransTask {
  std::string SrcText;
  std::string EngineName;
  std::string FuncName;
  Kwargs Kwargs_;  // "tl" and "sl"
};

using TaskQueue = BlockingQueue<TransTask>;

// An engine's answer when one of its credentials cannot be unsealed on this machine.
inline constexpr const char* kErrSealedCredential = "凭据无法解密，请重新填写";

// Every engine: (source text, keyword arguments, service view) -> translation or error.
using EngineFunc =
    std::function<Result<std::string>(const std::string&, const Kwargs&, const config::Service&)>;

// One engine asked about one text the way a worker asks it: a credential that stays
// sealed is never sent and nothing the engine throws escapes. The text is the
// translation, or the failure's message when failed is set.
struct Asked {
  std::string text;
  bool failed = true;
};
Asked Ask(const EngineFunc& fn, const std::string& engine, const std::string& text,
          const Kwargs& kwargs);

// The engine function table, keyed "<engine>.<function>"; complete before start-up.
const std::map<std::string, EngineFunc>& EngineTable();

// The process-wide task queue, published by start-up; null before.
void SetTaskQueue(TaskQueue* q);
TaskQueue* GetTaskQueue();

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

// Starts count workers on queue, each engine holding at most a third of them,
// and returns at once.
void Start(TaskQueue& queue, int count);
// The body of one worker; returns when the queue is closed and drained.
void runTask(TaskQueue& queue, Shares& shares);
// The first transServices entry named name, as a view (empty when none).
config::Service getEngineConfig(const std::string& name);

}  // namespace vesk::threadPool
