#include "backend/services/trans_task/trans_task.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/languages.h"
#include "backend/engines/threadPool/pool.h"

namespace vesk::services {
namespace {

bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

std::atomic<std::uint64_t> rounds{0};

}  // namespace

std::uint64_t LatestRound() { return rounds.load(); }

bool IsBlank(const std::string& text) {
  // Every white-space character is at most three bytes long; anything else,
  // broken sequences included, is text.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = 0;
    if (p[0] < 0x80) {
      c = *p++;
    } else if ((p[0] & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      c = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
      if (c < 0x80) return false;  // an overlong form is not the character it spells
    } else if ((p[0] & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
               (p[2] & 0xC0) == 0x80) {
      c = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      p += 3;
      if (c < 0x800) return false;
    } else {
      return false;
    }
    if (!IsSpace(c)) return false;
  }
  return true;
}

std::uint64_t AddTransTask(threadPool::TaskQueue& queue, Shell& shell, const std::string& engine,
                           const std::string& text, const std::string& app,
                           const std::string& action) {
  // Nothing to translate: no echo, no requests, no history.
  if (IsBlank(text)) return 0;
  const auto doc = config::Snapshot();
  // The page takes only valid text; the task itself keeps the bytes as given.
  const std::string shown = engines::answer::ValidUtf8(text);
  // Numbered before the echo, so whoever sees the echo knows its round.
  const std::uint64_t round = ++rounds;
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
  threadPool::Kwargs kwargs{{"tl", dir.tl}, {"sl", dir.sl}};
  if (!action.empty()) kwargs["action"] = action;
  for (const auto& key : keys)
    queue.Put(threadPool::TransTask{text, key, "translate", kwargs, round, app});
  return round;
}

}  // namespace vesk::services
