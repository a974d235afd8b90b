#pragma once
// The translation task queue and its workers.
#include <functional>
#include <map>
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

// Every engine: (source text, keyword arguments, service view) -> translation or error.
using EngineFunc =
    std::function<Result<std::string>(const std::string&, const Kwargs&, const config::Service&)>;

// The engine function table, keyed "<engine>.<function>"; complete before start-up.
const std::map<std::string, EngineFunc>& EngineTable();

// The process-wide task queue, published by start-up; null before.
void SetTaskQueue(TaskQueue* q);
TaskQueue* GetTaskQueue();

// Starts count workers on queue and returns at once.
void Start(TaskQueue& queue, int count);
// The body of one worker; returns when the queue is closed and drained.
void runTask(TaskQueue& queue);
// The first transServices entry named name, as a view (empty when none).
config::Service getEngineConfig(const std::string& name);

}  // namespace vesk::threadPool
