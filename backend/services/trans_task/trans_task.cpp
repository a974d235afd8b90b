#include "backend/services/trans_task/trans_task.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/languages.h"
#include "backend/engines/threadPool/pool.h"

namespace vesk::services {

void AddTransTask(threadPool::TaskQueue& queue, Shell& shell, const std::string& engine,
                  const std::string& text, const std::string& app) {
  if (text.empty()) return;
  const auto doc = config::Snapshot();
  // The page takes only valid text; the task itself keeps the bytes as given.
  const std::string shown = engines::answer::ValidUtf8(text);
  if (doc->common && doc->common->autoPronounce) {
    shell.Emit("pronounce", nlohmann::json::array({shown}));
  }
  nlohmann::json input = nlohmann::json::object();
  input["inputText"] = shown;
  shell.Emit("updateHomeProperty", nlohmann::json::array({input}));

  std::vector<std::string> keys;
  if (engine == "all") {
    if (doc->windowProperty && doc->windowProperty->activeEngines)
      keys = *doc->windowProperty->activeEngines;
  } else {
    keys.push_back(engine);
  }
  // Chosen once for the text, so every engine translates it the same way.
  const engines::lang::Direction dir =
      doc->common ? engines::lang::Choose(text, doc->common->srcLang, doc->common->tarLang,
                                          doc->common->secondLang)
                  : engines::lang::Choose(text, "", "", "");
  static std::atomic<std::uint64_t> rounds{0};
  const std::uint64_t round = ++rounds;
  for (const auto& key : keys) {
    queue.Put(threadPool::TransTask{
        text, key, "translate", {{"tl", dir.tl}, {"sl", dir.sl}}, round, app});
  }
}

}  // namespace vesk::services
