#include "backend/services/wordbook/recorder.h"

#include "backend/common/log.h"

namespace vesk::wordbook {
namespace {

// Rounds remembered for answers that come late; older answers start a new entry.
constexpr std::size_t kRounds = 64;

}  // namespace

HistoryRecorder::HistoryRecorder(std::function<Result<WordBook*>()> book)
    : book_(std::move(book)), thread_([this](std::stop_token stop) { Run(stop); }) {}

HistoryRecorder::~HistoryRecorder() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void HistoryRecorder::Record(Answered answer) {
  if (answer.text.empty() || answer.result.empty()) return;
  std::lock_guard lock(mu_);
  if (queue_.size() >= kMaxWaiting) {
    log::Line("history:", "the book is not keeping up, dropped an answer");
    queue_.pop_front();
  }
  queue_.push_back(std::move(answer));
  wake_.notify_one();
}

void HistoryRecorder::Flush() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void HistoryRecorder::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stopped
    Answered a = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    auto book = book_();
    if (book)
      Write(*book.value, a);
    else
      log::Line("history:", book.err.message());
    lock.lock();
    writing_ = false;
    // Closing with a book that cannot be opened: each try would wait for its lock.
    if (!book && stop.stop_requested()) queue_.clear();
    if (queue_.empty()) idle_.notify_all();
  }
}

void HistoryRecorder::Write(WordBook& book, const Answered& a) {
  auto known = rounds_.find(a.round);
  int64_t id = known != rounds_.end() ? known->second : 0;
  // Translating the same text again (one card's retry, another engine opened)
  // adds to its entry instead of repeating it.
  if (known == rounds_.end() && lastId_ && a.text == lastText_ && a.direction == lastDirection_)
    id = lastId_;
  if (id) {
    auto added = book.AddHistoryResult(id, a.engine, a.result);
    if (!added) {
      log::Line("history:", added.err.message());
      return;
    }
    // Its entry went (trimmed, deleted, cleared): the answer starts a new one.
    if (!added.value) id = 0;
  }
  if (!id && (known == rounds_.end() || known->second != 0)) {
    auto added = book.AddHistory({0, a.text, a.direction, a.app, 0, {{a.engine, a.result}}});
    if (!added) {
      log::Line("history:", added.err.message());
      return;
    }
    id = added.value;  // 0: history is off
  }
  rounds_[a.round] = id;
  if (rounds_.size() > kRounds) rounds_.erase(rounds_.begin());
  if (id) {
    lastId_ = id;
    lastText_ = a.text;
    lastDirection_ = a.direction;
  }
}

}  // namespace vesk::wordbook
