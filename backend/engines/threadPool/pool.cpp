#include "backend/engines/threadPool/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/clip.h"
#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/pkg/secret/secret.h"

namespace vesk::threadPool {
namespace {

// A value still sealed here could not be opened: its sealed text must never be sent.
bool HasSealedCredential(const config::Service& svc) {
  for (const auto& [name, value] : svc.GetForm())
    if (secret::IsSealed(value)) return true;
  return false;
}

const char* KindName(const Error& err) {
  switch (err.kind()) {
    case Error::Kind::kTimeout:
      return "timeout";
    case Error::Kind::kStalled:
      return "stall";
    case Error::Kind::kTooLarge:
      return "tooLarge";
    case Error::Kind::kAborted:
      return "aborted";
    case Error::Kind::kNetwork:
      return "network";
    case Error::Kind::kProxy:
      return "proxy";
    case Error::Kind::kStatus:
      if (err.status() == 401 || err.status() == 403) return "auth";
      if (err.status() == 429) return "rateLimit";
      return "status";
    case Error::Kind::kUnsupportedTarget:
      return "unsupportedTarget";
    case Error::Kind::kUnsupportedSource:
      return "unsupportedSource";
    default:
      return "other";
  }
}

Asked Failed(const Error& err) {
  return {Clip(err.message()), true, KindName(err), err.status(), err.about()};
}

std::string Arg(const Kwargs& kwargs, const char* key) {
  const auto it = kwargs.find(key);
  return it == kwargs.end() ? std::string() : it->second;
}

}  // namespace

config::Service getEngineConfig(const std::string& name) { return config::ServiceFor(name); }

// An engine must not take its worker down with it, whatever it throws.
Asked Ask(const EngineFunc& fn, const std::string& engine, const std::string& text,
          const Kwargs& kwargs) {
  try {
    const config::Service svc = getEngineConfig(engine);
    if (HasSealedCredential(svc)) return {kErrSealedCredential, true, "sealedCredential"};
    Result<std::string> r = fn(text, kwargs, svc);
    if (r.err) return Failed(r.err);
    return {std::move(r.value), false};
  } catch (const std::exception& e) {
    return {Clip(std::string("error：") + e.what()), true, "other"};
  } catch (...) {
    return {"error：unknown failure", true, "other"};
  }
}

namespace {

// The source language a card shows: the chosen one, else the one the text is written in.
std::string From(const TransTask& task) {
  const std::string sl = Arg(task.Kwargs_, "sl");
  return sl.empty() || sl == "auto" ? engines::lang::Detect(task.SrcText) : sl;
}

// The entry the page receives for a task's answer, without its content.
nlohmann::json Entry(const TransTask& task) {
  nlohmann::json entry = nlohmann::json::object();
  entry["name"] = engines::answer::ValidUtf8(task.EngineName);
  entry["from"] = From(task);
  entry["to"] = Arg(task.Kwargs_, "tl");
  // The page shows only the newest round a card was asked for.
  entry["round"] = task.Round;
  // The card's answer is one of the model's other prompts, not the translation.
  if (const std::string action = Arg(task.Kwargs_, "action"); !action.empty())
    entry["action"] = engines::answer::ValidUtf8(action);
  if (!task.App.empty()) entry["app"] = engines::answer::ValidUtf8(task.App);
  return entry;
}

void Emit(Shell& shell, nlohmann::json entry, const Asked& asked) {
  // Answers come from other people's servers; the page only takes valid text.
  entry["content"] = engines::answer::ValidUtf8(asked.text);
  // The page shows a failure as one, with the message behind a toggle and a line
  // of its own chosen by the kind.
  if (asked.failed) {
    entry["error"] = true;
    entry["kind"] = asked.kind.empty() ? "other" : asked.kind;
    if (asked.status != 0) entry["status"] = asked.status;
    if (!asked.proxy.empty()) entry["proxy"] = engines::answer::ValidUtf8(asked.proxy);
  }
  nlohmann::json list = nlohmann::json::array();
  list.push_back(std::move(entry));
  nlohmann::json args = nlohmann::json::array();
  args.push_back(std::move(list));
  shell.Emit("updateTransContent", args);
}

// After the card has the whole answer: the history's hook.
void Answered(const AnswerHook& hook, const TransTask& task, const Asked& asked) {
  if (hook) hook(task, asked, From(task));
}

// The card of an engine that answers at once, with a word's meanings when its
// description says it gives them.
void AnswerCard(const TransTask& task, const engines::Engine& engine, Shell& shell,
                const AnswerHook& hook) {
  engines::AnswerFunc* fn = engine.answer;
  std::vector<Meanings> dict;
  const EngineFunc bound = [&](const std::string& text, const Kwargs& kwargs,
                               const config::Service& svc) -> Result<std::string> {
    Result<Card> card = fn(text, kwargs, svc, Stream{});
    if (!card) return card.err;
    dict = std::move(card.value.dict);
    return std::move(card.value.text);
  };
  const Asked asked = Ask(bound, task.EngineName, task.SrcText, task.Kwargs_);
  nlohmann::json entry = Entry(task);
  if (!asked.failed && !dict.empty() && engine.description->meanings) {
    nlohmann::json& out = entry["dict"] = nlohmann::json::array();
    for (const Meanings& m : dict) {
      nlohmann::json terms = nlohmann::json::array();
      for (const std::string& t : m.terms) terms.push_back(engines::answer::ValidUtf8(t));
      out.push_back({{"pos", engines::answer::ValidUtf8(m.pos)}, {"terms", std::move(terms)}});
    }
  }
  Emit(shell, std::move(entry), asked);
  Answered(hook, task, asked);
}

// The text so far goes to the card at most this often, and the whole text once at
// the end, marked final; a stopped stream says nothing more.
constexpr auto kPartialEvery = std::chrono::milliseconds(50);

// Throttles the partial cards of one stream. Text held back by the throttle is sent
// by a timer thread once the interval is over, so a pause in the stream does not
// leave the card behind. Sends happen under the lock: never two at once, none after
// Close().
class Partials {
 public:
  explicit Partials(std::function<void(const std::string&)> send) : send_(std::move(send)) {}
  ~Partials() { Close(); }
  Partials(const Partials&) = delete;
  Partials& operator=(const Partials&) = delete;

  void Offer(const std::string& soFar) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (Clock::now() - last_ >= kPartialEvery) {
      SendLocked(soFar);
      return;
    }
    pending_ = soFar;
    held_ = true;
    if (!timer_.joinable()) timer_ = std::thread([this] { Flush(); });
    wake_.notify_one();
  }

  // After it returns nothing more is sent.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      wake_.notify_one();
    }
    if (timer_.joinable()) timer_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void SendLocked(std::string soFar) {
    last_ = Clock::now();
    held_ = false;
    pending_.clear();
    send_(soFar);
  }

  void Flush() {
    std::unique_lock lock(mu_);
    while (!closed_) {
      wake_.wait(lock, [&] { return closed_ || held_; });
      if (closed_) break;
      // Offer may have sent meanwhile and moved the end of the interval: look again.
      if (const auto due = last_ + kPartialEvery; Clock::now() < due) {
        wake_.wait_until(lock, due, [&] { return closed_; });
        continue;
      }
      SendLocked(pending_);
    }
  }

  std::function<void(const std::string&)> send_;
  std::mutex mu_;
  std::condition_variable wake_;
  Clock::time_point last_{};
  std::string pending_;
  bool held_ = false;
  bool closed_ = false;
  std::thread timer_;
};

void AnswerStreaming(const TransTask& task, engines::AnswerFunc* fn, Streams& running, Shell& shell,
                     const AnswerHook& hook) {
  const std::stop_source stop = running.Begin(task.EngineName);
  const nlohmann::json entry = Entry(task);
  Partials partials([&](const std::string& soFar) {
    if (stop.stop_requested()) return;
    nlohmann::json partial = entry;
    partial["final"] = false;
    Emit(shell, std::move(partial), Asked{soFar, false});
  });
  Stream stream;
  stream.stop = stop.get_token();
  stream.partial = [&](const std::string& soFar) { partials.Offer(soFar); };
  std::string thinking;
  const EngineFunc bound = [&](const std::string& text, const Kwargs& kwargs,
                               const config::Service& svc) -> Result<std::string> {
    Result<Card> card = fn(text, kwargs, svc, stream);
    if (!card) return card.err;
    thinking = std::move(card.value.thinking);
    return std::move(card.value.text);
  };
  const Asked asked = Ask(bound, task.EngineName, task.SrcText, task.Kwargs_);
  partials.Close();
  running.End(task.EngineName, stop);
  if (stop.stop_requested()) return;
  nlohmann::json done = entry;
  done["final"] = true;
  // A reasoning model's thoughts: the card keeps them folded away.
  if (!thinking.empty()) done["thinking"] = engines::answer::ValidUtf8(thinking);
  Emit(shell, std::move(done), asked);
  Answered(hook, task, asked);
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

std::stop_source Streams::Begin(const std::string& engine) {
  std::lock_guard lock(mu_);
  auto& running = running_[engine];
  for (std::stop_source& older : running) older.request_stop();
  running.clear();
  running.emplace_back();
  return running.back();
}

void Streams::End(const std::string& engine, const std::stop_source& stop) {
  std::lock_guard lock(mu_);
  std::erase(running_[engine], stop);
}

void runTask(TaskQueue& queue, Shares& shares, Streams& running, Shell& shell,
             const AnswerHook& answered) {
  while (std::optional<TransTask> task = queue.Take()) {
    // An instance's name ("deepseek") runs its entry's engine.
    const engines::Engine* found = engines::ForService(task->EngineName);
    if (task->FuncName != "translate" || found == nullptr) continue;
    // Over its share, the task waits for one of its engine's own workers, and this
    // worker goes back to the queue for the other engines.
    if (!shares.Enter(*task)) continue;
    const std::string engine = task->EngineName;
    const engines::Engine& e = *found;
    for (; task; task = shares.Next(engine)) {
      if (e.description->streams) {
        AnswerStreaming(*task, e.answer, running, shell, answered);
      } else {
        AnswerCard(*task, e, shell, answered);
      }
    }
  }
}

Workers::Workers(TaskQueue& queue, Shell& shell, int count, AnswerHook answered)
    : queue_(queue), shares_(count / 3), answered_(std::move(answered)) {
  for (int i = 0; i < count; ++i)
    threads_.emplace_back([this, &shell] { runTask(queue_, shares_, streams_, shell, answered_); });
}

void Workers::Stop() {
  queue_.Close();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace vesk::threadPool
