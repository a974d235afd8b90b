#pragma once
// Writes the translation history on a thread of its own, so answers reach their
// cards without waiting for the disk.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/services/wordbook/wordbook.h"

namespace vesk::wordbook {

// One engine's answer to one text of a translation round.
struct Answered {
  std::uint64_t round = 0;  // the texts sent to the engines together share it
  std::string text, direction, app, engine, result;
};

class HistoryRecorder {
 public:
  // At most this many answers wait; more are dropped while the disk is stuck.
  static constexpr std::size_t kMaxWaiting = 1000;

  // book: the open book or why there is none (asked on the recording thread).
  explicit HistoryRecorder(std::function<Result<WordBook*>()> book);
  // Writes what is still queued first, unless the book cannot be opened.
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Queues an answer and returns at once.
  void Record(Answered answer);
  // Waits until every queued answer is written (or dropped).
  void Flush();

 private:
  void Run(std::stop_token stop);
  void Write(WordBook& book, const Answered& a);

  std::function<Result<WordBook*>()> book_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Answered> queue_;
  bool writing_ = false;
  // Recording thread only: the history entry of recent rounds.
  std::map<std::uint64_t, int64_t> rounds_;
  std::string lastText_, lastDirection_;
  int64_t lastId_ = 0;
  std::jthread thread_;  // last: starts after the members it uses
};

}  // namespace vesk::wordbook
