#pragma once
// The page's calls on the word book. The book opens on the first call, so a file
// another program held at start-up is tried again on the next call.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/services/wordbook/wordbook.h"
#include "backend/shell/bridge.h"

namespace vesk {

class WordBookBridge {
 public:
  // folder: where the book lives (the configuration folder, read at each opening);
  // notify: tells the user that a damaged book was moved aside.
  WordBookBridge(std::function<std::string()> folder,
                 std::function<void(const std::string&)> notify);

  // Adds StarCard, UnstarCard, FindStar, ListStars, ListHistory and ClearHistory;
  // gate wraps each handler (the App waits for its configuration step).
  void AddTo(shell::MethodTable& table, const std::function<shell::Handler(shell::Handler)>& gate);

 private:
  Result<wordbook::WordBook*> Book();

  std::function<std::string()> folder_;
  std::function<void(const std::string&)> notify_;
  std::mutex mu_;
  std::unique_ptr<wordbook::WordBook> book_;
};

}  // namespace vesk
