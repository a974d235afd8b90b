#include "backend/engines/threadPool/pool.h"

#include <atomic>
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"

namespace vesk::threadPool {
namespace {

std::atomic<TaskQueue*> g_queue{nullptr};

// An engine must not take its worker down with it, whatever it throws.
// The text is the translation, or the failure's message when failed is set.
std::string RunEngine(const EngineFunc& fn, const TransTask& task, bool& failed) {
  failed = true;
  try {
    Result<std::string> r = fn(task.SrcText, task.Kwargs_, getEngineConfig(task.EngineName));
    failed = static_cast<bool>(r.err);
    return r.err ? r.err.message() : std::move(r.value);
  } catch (const std::exception& e) {
    return std::string("error：") + e.what();
  } catch (...) {
    return "error：unknown failure";
  }
}

}  // namespace

void SetTaskQueue(TaskQueue* q) { g_queue.store(q); }
TaskQueue* GetTaskQueue() { return g_queue.load(); }

config::Service getEngineConfig(const std::string& name) { return config::ServiceFor(name); }

void runTask(TaskQueue& queue) {
  const auto& table = EngineTable();
  while (std::optional<TransTask> task = queue.Take()) {
    auto it = table.find(task->EngineName + "." + task->FuncName);
    if (it == table.end()) continue;
    bool failed = false;
    const std::string content = RunEngine(it->second, *task, failed);
    // Answers come from other people's servers; the page only takes valid text.
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = engines::answer::ValidUtf8(task->EngineName);
    entry["content"] = engines::answer::ValidUtf8(content);
    // The page shows a failure as one, with the message behind a toggle.
    if (failed) entry["error"] = true;
    nlohmann::json list = nlohmann::json::array();
    list.push_back(std::move(entry));
    nlohmann::json args = nlohmann::json::array();
    args.push_back(std::move(list));
    state::Emit("updateTransContent", args);
  }
}

void Start(TaskQueue& queue, int count) {
  for (int i = 0; i < count; ++i) std::thread([&queue] { runTask(queue); }).detach();
}

}  // namespace vesk::threadPool
