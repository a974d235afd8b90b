/*
 * Sends one text to several engines in parallel and prints a line for each as it finishes, so the
 * output order is that of completion. The text is read and the engine keys are settled before any
 * thread starts, and those usage errors end the run with 2. The threads share the output, a count
 * of unfinished asks and the "answered" flag under one mutex. The main thread waits for the count
 * to reach zero or for the time bound, then requests a stop and joins them.
 */
#include "backend/services/translate_command/translate_command.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>
#include <stop_token>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/chat.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/initial/config/config.h"

namespace vesk::services {
namespace {

// Spaces around a key are trimmed and empty parts are dropped, so " a, ,b" gives "a" and "b". The
// last part ends at list.size(), which puts at one past it and ends the loop.
std::vector<std::string> SplitKeys(const std::string& list) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string key = list.substr(at, comma - at);
    key.erase(0, key.find_first_not_of(' '));
    // For a part of spaces alone the erase above has already emptied the key; npos + 1 then wraps
    // to 0, which is valid on an empty string.
    key.erase(key.find_last_not_of(' ') + 1);
    if (!key.empty()) keys.push_back(std::move(key));
    at = comma + 1;
  }
  return keys;
}

// The text on standard input; none when it is longer than the bound.
std::optional<std::string> ReadAll(std::FILE* in) {
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, in)) {
    // Tested before the append, so exactly kMaxStandardInput bytes still pass and one more is
    // refused.
    if (text.size() + n > kMaxStandardInput) return std::nullopt;
    text.append(buf, n);
  }
  // The line end a shell pipe adds is not part of the text.
  if (text.ends_with("\n")) text.pop_back();
  // Together with the line above this takes off one line end at most: "a\r\n" becomes "a", while
  // "a\n\n" keeps its first break.
  if (text.ends_with("\r")) text.pop_back();
  return text;
}

}  // namespace

std::vector<std::string> ActiveEngineKeys() {
  const auto doc = config::Snapshot();
  if (doc->windowProperty && doc->windowProperty->activeEngines)
    return *doc->windowProperty->activeEngines;
  return {};
}

// Each side falls back to the settings on its own, and an empty string passed in counts as given.
// The second language comes from the settings even when both sides are named.
threadPool::Kwargs TaskDirection(const std::string& text, const std::optional<std::string>& from,
                                 const std::optional<std::string>& to) {
  const auto doc = config::Snapshot();
  const bool settings = static_cast<bool>(doc->common);
  const engines::lang::Direction dir = engines::lang::Choose(
      text, from.value_or(settings ? doc->common->srcLang : std::string()),
      to.value_or(settings ? doc->common->tarLang : std::string()),
      settings ? doc->common->secondLang : std::string());
  return {{"tl", dir.tl}, {"sl", dir.sl}};
}

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // A "\r\n" pair counts as one break, so it yields one escape rather than two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (text[i] == '\n') {
      out += "\\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

int RunTranslateCommand(const TranslateCommand& command, std::FILE* in, std::FILE* out,
                        std::FILE* err) {
  log::AllToStandardError();
  const std::optional<std::string> read =
      command.text == "-" ? ReadAll(in) : std::optional<std::string>(command.text);
  if (!read) {
    std::fprintf(err, "the text on standard input is longer than %zu bytes\n", kMaxStandardInput);
    return 2;
  }
  const std::string& text = *read;
  if (text.empty()) {
    std::fputs("nothing to translate\n", err);
    return 2;
  }

  if (Error e = initial::Config()) log::Line("initConfig err:", e.message());

  std::vector<std::string> keys =
      command.engines ? SplitKeys(*command.engines) : ActiveEngineKeys();
  if (keys.empty()) {
    std::fputs("no engine to ask: none is active and -engines names none\n", err);
    return 2;
  }
  const threadPool::Kwargs kwargs = TaskDirection(text, command.from, command.to);

  std::mutex mu;
  std::condition_variable_any allDone;
  std::size_t left = 0;
  bool answered = false;
  // A streaming engine may write slowly for ever; at the bound it is stopped.
  std::stop_source late;
  const long limitMs = command.limitMs > 0 ? command.limitMs : kTranslateLimitMs;
  auto print = [&](const std::string& key, const std::string& result, bool ok) {
    // The whole line is built before the lock is taken and written in one call under it, so the
    // lines of two engines cannot mix.
    const std::string line = OneLine(engines::answer::ValidUtf8(key)) + "\t" +
                             OneLine(engines::answer::ValidUtf8(result)) + "\n";
    std::lock_guard lock(mu);
    answered = answered || ok;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  };
  auto finished = [&] {
    std::lock_guard lock(mu);
    --left;
    allDone.notify_all();
  };
  {
    std::vector<std::jthread> asks;
    for (const std::string& key : keys) {
      const engines::Engine* engine = engines::ForService(key);
      // An unknown key gets its own failed line, starts no thread and is not counted in left.
      if (engine == nullptr) {
        print(key, "error：unknown engine", false);
        continue;
      }
      // A streaming engine may write slowly for ever: at the bound it is stopped.
      threadPool::EngineFunc fn = engines::TextOf(*engine, late.get_token());
      {
        std::lock_guard lock(mu);
        // Counted before the thread exists; otherwise a quick answer could decrement left below
        // zero and wrap it.
        ++left;
      }
      asks.emplace_back([&, key, fn = std::move(fn)] {
        threadPool::Asked asked = threadPool::Ask(fn, key, text, kwargs);
        // Stopped at the bound: what it wrote so far, with the bound as the reason.
        if (const std::size_t at = asked.text.find(engines::chat::kStopped);
            late.stop_requested() && asked.failed && at != std::string::npos)
          asked.text.replace(at, std::string_view(engines::chat::kStopped).size(),
                             "error：" + std::to_string(limitMs / 1000) + " 秒内没有答完");
        print(key, asked.text, !asked.failed);
        finished();
      });
    }
    // Declared after asks, so at the block's end the lock is released first and the threads are
    // joined second. The other order would deadlock, as each thread needs mu to print.
    std::unique_lock lock(mu);
    if (!allDone.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return left == 0; }))
      late.request_stop();
  }
  // Read without the lock, since the threads have been joined by now.
  return answered ? 0 : 1;
}

}  // namespace vesk::services
