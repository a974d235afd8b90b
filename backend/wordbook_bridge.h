#pragma once
// The page's calls on the word book. The book opens on the first call, so a file
// another program held at start-up is tried again on the next call.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/services/wordbook/recorder.h"
#include "backend/services/wordbook/wordbook.h"
#include "backend/shell/bridge.h"

namespace vesk {

class WordBookBridge {
 public:
  // Asks the user for a file: title, suggested name, save or open; empty when cancelled.
  using Chooser =
      std::function<std::string(const std::string& title, const std::string& name, bool save)>;

  // folder: where the book lives (the configuration folder, read at each opening);
  // notify: tells the user that a damaged book was moved aside; choose: the
  // shell's file chooser for export and import.
  WordBookBridge(std::function<std::string()> folder,
                 std::function<void(const std::string&)> notify, Chooser choose = nullptr);

  // Registers the page methods below; gate wraps each handler.
  void AddTo(shell::MethodTable& table, shell::MethodsOf<WordBookBridge>::Gate gate = {});

  // card: {text, engine, result, direction, app, time}; time (Unix ms) lets an undo
  // restore the entry as it was. Answers the star's id.
  Result<shell::RawJson> StarCard(const nlohmann::json& card);
  Error UnstarCard(int id);
  Error RemoveStars(const std::vector<int64_t>& ids);
  // The id of the saved star for a card, 0 when it is not saved.
  Result<shell::RawJson> FindStar(const std::string& text, const std::string& result);
  // {total, items}, newest first; query filters by text and results.
  Result<shell::RawJson> ListStars(const std::string& query, int offset, int limit);
  Result<shell::RawJson> ListHistory(const std::string& query, int offset, int limit);
  Error RemoveHistory(const std::vector<int64_t>& ids);
  // Undoes a removal: entries as ListHistory gave them ({text, direction, app, time,
  // results}) go back with their time; answers how many came back.
  Result<shell::RawJson> RestoreHistory(const std::vector<nlohmann::json>& entries);
  Error ClearHistory();
  // kind "stars" or "history", format "csv" or "cards"; an empty path asks the user.
  // Answers {path, count}, or null when the user cancelled.
  Result<shell::RawJson> ExportBook(const std::string& kind, const std::string& format,
                                    const std::string& path);
  // Merges the program's own stars CSV; an empty path asks the user. Answers
  // {added, skipped}, with bad and firstBad when rows could not be read (they are
  // skipped), or null when the user cancelled.
  Result<shell::RawJson> ImportBook(const std::string& path);

  // The history switch and limit of the settings; they apply to the book now or
  // when it opens.
  void SetHistory(bool on, int64_t limit);
  // Records one engine's answer in the history without waiting for the disk.
  void Record(wordbook::Answered answer);
  // Waits until recorded answers are written.
  void FlushHistory() { recorder_.Flush(); }

 private:
  Result<wordbook::WordBook*> Book();

  std::function<std::string()> folder_;
  std::function<void(const std::string&)> notify_;
  Chooser choose_;
  std::mutex mu_;
  std::unique_ptr<wordbook::WordBook> book_;
  std::atomic<bool> historyOn_{true};
  int64_t historyLimit_ = wordbook::kDefaultHistoryLimit;
  wordbook::HistoryRecorder recorder_{[this] { return Book(); }};  // last: its thread uses Book
};

}  // namespace vesk
