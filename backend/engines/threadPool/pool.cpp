#include "backend/engines/threadPool/pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/common/clip.h"
#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/languages.h"
#include "backend/pkg/secret/secret.h"

namespace vesk::threadPool {
namespace {

std::atomic<TaskQueue*> g_queue{nullptr};

// A value still sealed here could not be opened: its sealed text must never be sent.
bool HasSealedCredential(const config::Service& svc) {
  for (const auto& [name, value] : svc.GetForm())
    if (secret::IsSealed(value)) return true;
  return false;
}

std::string Arg(const Kwargs& kwargs, const char* key) {
  const auto it = kwargs.find(key);
  return it == kwargs.end() ? std::string() : it->second;
}

}  // namespace

void SetTaskQueue(TaskQueue* q) { g_queue.store(q); }
TaskQueue* GetTaskQueue() { return g_queue.load(); }

config::Service getEngineConfig(const std::string& name) { return config::ServiceFor(name); }

// An engine must not take its worker down with it, whatever it throws.
Asked Ask(const EngineFunc& fn, const std::string& engine, const std::string& text,
          const Kwargs& kwargs) {
  try {
    const config::Service svc = getEngineConfig(engine);
    if (HasSealedCredential(svc)) return {kErrSealedCredential, true};
    Result<std::string> r = fn(text, kwargs, svc);
    if (r.err) return {Clip(r.err.message()), true};
    return {std::move(r.value), false};
  } catch (const std::exception& e) {
    return {Clip(std::string("error：") + e.what()), true};
  } catch (...) {
    return {"error：unknown failure", true};
  }
}

namespace {

void Answer(const TransTask& task, const EngineFunc& fn) {
  const auto [content, failed] = Ask(fn, task.EngineName, task.SrcText, task.Kwargs_);
  // Answers come from other people's servers; the page only takes valid text.
  nlohmann::json entry = nlohmann::json::object();
  entry["name"] = engines::answer::ValidUtf8(task.EngineName);
  entry["content"] = engines::answer::ValidUtf8(content);
  // The page shows a failure as one, with the message behind a toggle.
  if (failed) entry["error"] = true;
  // The direction the card shows: the chosen source, else the one the text is written in.
  const std::string sl = Arg(task.Kwargs_, "sl");
  entry["from"] = sl.empty() || sl == "auto" ? engines::lang::Detect(task.SrcText) : sl;
  entry["to"] = Arg(task.Kwargs_, "tl");
  nlohmann::json list = nlohmann::json::array();
  list.push_back(std::move(entry));
  nlohmann::json args = nlohmann::json::array();
  args.push_back(std::move(list));
  state::Emit("updateTransContent", args);
}

}  // namespace

Shares::Shares(int perEngine) : perEngine_(std::max(1, perEngine)) {}

bool Shares::Enter(TransTask& task) {
  std::unique_lock lock(mu_);
  const std::string& engine = task.EngineName;
  int& running = running_[engine];
  auto& waiting = waiting_[engine];
  // A busy engine slows its producers down (through this worker and the queue);
  // a stuck one is not waited for long.
  room_.wait_for(lock, kRoomWait,
                 [&] { return running < perEngine_ || waiting.size() < kMaxWaiting; });
  if (running < perEngine_) {
    ++running;
    return true;
  }
  if (waiting.size() >= kMaxWaiting) {
    // The oldest text of a stuck engine is the least wanted; its card shows a newer one.
    log::Line("threadPool:", engine, "is stuck, dropped its oldest waiting task");
    waiting.pop_front();
  }
  waiting.push_back(std::move(task));
  return false;
}

std::optional<TransTask> Shares::Next(const std::string& engine) {
  std::lock_guard lock(mu_);
  room_.notify_all();
  auto waiting = waiting_.find(engine);
  if (waiting != waiting_.end() && !waiting->second.empty()) {
    TransTask task = std::move(waiting->second.front());
    waiting->second.pop_front();
    return task;
  }
  --running_[engine];
  return std::nullopt;
}

void runTask(TaskQueue& queue, Shares& shares) {
  const auto& table = EngineTable();
  while (std::optional<TransTask> task = queue.Take()) {
    if (!table.contains(task->EngineName + "." + task->FuncName)) continue;
    // Over its share, the task waits for one of its engine's own workers, and this
    // worker goes back to the queue for the other engines.
    if (!shares.Enter(*task)) continue;
    const std::string engine = task->EngineName;
    for (; task; task = shares.Next(engine)) {
      auto it = table.find(task->EngineName + "." + task->FuncName);
      if (it != table.end()) Answer(*task, it->second);
    }
  }
}

void Start(TaskQueue& queue, int count) {
  auto* shares = new Shares(count / 3);  // lives as long as the workers: the process
  for (int i = 0; i < count; ++i)
    std::thread([&queue, shares] { runTask(queue, *shares); }).detach();
}

}  // namespace vesk::threadPool
