#pragma once
// The word book: starred cards and the translation history, kept in one SQLite
// file in the configuration folder. Only the back end touches the file; the page
// goes through the bridge.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/common/error.h"

struct sqlite3;

namespace vesk::wordbook {

inline constexpr const char* kFileName = "wordbook.db";
inline constexpr int kSchemaVersion = 2;
inline constexpr int kDefaultHistoryLimit = 1000;

// A starred card.
struct Star {
  int64_t id = 0;
  std::string text;       // the input text
  std::string engine;     // the card's engine
  std::string result;     // the card's translation
  std::string direction;  // e.g. "en→zh"
  std::string app;        // the application the text came from; empty when typed
  int64_t time = 0;       // Unix milliseconds; 0 means now when saving
};

struct EngineResult {
  std::string engine;
  std::string result;
};

// One translated text with the answers of each engine.
struct HistoryEntry {
  int64_t id = 0;
  std::string text;
  std::string direction;
  std::string app;
  int64_t time = 0;  // Unix milliseconds; 0 means now when recording
  std::vector<EngineResult> results;
};

template <class T>
struct Page {
  std::vector<T> items;  // newest first
  int64_t total = 0;     // matches of the query, all pages
};

class WordBook {
 public:
  // Opens (or creates) the book at path. A damaged or foreign file is moved aside
  // as "<path>.broken-<time>" and a new book started; notice then says so. A file
  // held by another program is an error, and nothing is moved.
  static Result<std::unique_ptr<WordBook>> Open(const std::string& path,
                                                std::string* notice = nullptr);
  ~WordBook();
  WordBook(const WordBook&) = delete;
  WordBook& operator=(const WordBook&) = delete;

  // Saves a star and returns its id. The same text and result starred again keeps
  // the first entry and returns its id.
  Result<int64_t> AddStar(const Star& star);
  Error RemoveStar(int64_t id);
  Error RemoveStars(const std::vector<int64_t>& ids);
  // The id of the star with this text and result, 0 when there is none.
  Result<int64_t> FindStar(const std::string& text, const std::string& result);
  // Stars matching query (words separated by spaces, each found in the text or
  // the result; an empty query matches all), newest first.
  Result<Page<Star>> Stars(const std::string& query, int64_t offset, int64_t limit);

  // Every star / history entry, newest first (for export).
  Result<std::vector<Star>> AllStars();
  Result<std::vector<HistoryEntry>> AllHistory();
  // Adds stars in one transaction, skipping those whose text and result are
  // already saved; answers how many were added.
  Result<int64_t> ImportStars(const std::vector<Star>& stars);

  // Starts a history entry for a translated text; 0 when history is off.
  Result<int64_t> AddHistory(const HistoryEntry& entry);
  // Adds (or replaces) one engine's answer to a history entry; false when the entry
  // is gone (trimmed, deleted, cleared).
  Result<bool> AddHistoryResult(int64_t id, const std::string& engine, const std::string& result);
  Result<Page<HistoryEntry>> History(const std::string& query, int64_t offset, int64_t limit);
  Error RemoveHistory(const std::vector<int64_t>& ids);
  Error ClearHistory();
  // History keeps the newest limit entries; off records nothing and keeps what is there.
  Error SetHistory(bool on, int64_t limit);

 private:
  explicit WordBook(sqlite3* db);
  Error TrimHistoryLocked();

  std::mutex mu_;
  sqlite3* db_;
  bool history_on_ = true;
  int64_t history_limit_ = kDefaultHistoryLimit;
};

}  // namespace vesk::wordbook
