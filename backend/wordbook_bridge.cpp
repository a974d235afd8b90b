/*
 * Offers the wordbook's stars and history as named methods, converting between JSON and the book's
 * records. AddTo registers the methods, and each of them gets the book through Book, which opens
 * it on first use and keeps it for later calls. Failures travel back as Error values. Recording is
 * the exception: Record passes answers to recorder_ without asking for the book itself. The lock
 * mu_ covers the opening and changes to the history settings.
 */
#include "backend/wordbook_bridge.h"

#include <filesystem>

#include "backend/pkg/ospath/ospath.h"
#include "backend/services/wordbook/exchange.h"

namespace vesk {
namespace {

using nlohmann::json;

// StarCard reads the same key names back, except id, so a renamed key has to change in both
// places.
json StarJson(const wordbook::Star& s) {
  return {{"id", s.id},         {"text", s.text},           {"engine", s.engine},
          {"result", s.result}, {"direction", s.direction}, {"app", s.app},
          {"time", s.time}};
}

// RestoreHistory accepts entries of this shape, including the nested results, so the two must keep
// the same keys.
json HistoryJson(const wordbook::HistoryEntry& h) {
  json results = json::array();
  for (const auto& r : h.results) results.push_back({{"engine", r.engine}, {"result", r.result}});
  return {{"id", h.id},   {"text", h.text}, {"direction", h.direction},
          {"app", h.app}, {"time", h.time}, {"results", std::move(results)}};
}

// A missing key, a value that is not a string, or JSON that is not an object all read as empty
// text, so odd input does not throw here.
std::string Field(const json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

WordBookBridge::WordBookBridge(std::function<std::string()> folder,
                               std::function<void(const std::string&)> notify, Chooser choose)
    : folder_(std::move(folder)), notify_(std::move(notify)), choose_(std::move(choose)) {}

// The pointer returned is borrowed; the bridge keeps the book. A failed attempt stores nothing, so
// the next call asks for the folder and tries to open again.
Result<wordbook::WordBook*> WordBookBridge::Book() {
  // Held through the whole opening, so two first calls cannot each open a book.
  std::lock_guard lock(mu_);
  if (book_) return book_.get();
  std::string folder = folder_();
  if (folder.empty()) return Error("单词本不可用：配置目录未设置");
  std::string notice;
  auto opened = wordbook::WordBook::Open(
      (std::filesystem::path(folder) / wordbook::kFileName).string(), &notice);
  // Delivered before the result is checked, so a notice gets out even when the opening failed. The
  // lock is still held, so the callback must not wait for another thread that needs the book.
  if (!notice.empty() && notify_) notify_(notice);
  if (!opened) return opened.err;
  book_ = std::move(opened.value);
  // A failed trim (book busy) is tried again at the next recording.
  (void)book_->SetHistory(historyOn_, historyLimit_);
  return book_.get();
}

void WordBookBridge::SetHistory(bool on, int64_t limit) {
  std::lock_guard lock(mu_);
  historyOn_ = on;
  // Zero and negative limits become 1; switching history off is the job of the separate flag.
  historyLimit_ = limit < 1 ? 1 : limit;
  // Before the first use there is no book to tell. The stored values are then applied by Book when
  // it opens one.
  if (book_) (void)book_->SetHistory(historyOn_, historyLimit_);
}

// The switch is read without the lock, so an answer that arrives during SetHistory may follow
// either the old or the new setting.
void WordBookBridge::Record(wordbook::Answered answer) {
  // Not under mu_: a worker must never wait for a book another thread is opening.
  if (!historyOn_.load()) return;
  recorder_.Record(std::move(answer));
}

// The strings are the names callers look up, so renaming a member function must leave its string
// as it is.
void WordBookBridge::AddTo(shell::MethodTable& table, shell::MethodsOf<WordBookBridge>::Gate gate) {
  shell::MethodsOf<WordBookBridge>(this, table, std::move(gate))
      .Add("StarCard", &WordBookBridge::StarCard)
      .Add("UnstarCard", &WordBookBridge::UnstarCard)
      .Add("RemoveStars", &WordBookBridge::RemoveStars)
      .Add("FindStar", &WordBookBridge::FindStar)
      .Add("ListStars", &WordBookBridge::ListStars)
      .Add("ListHistory", &WordBookBridge::ListHistory)
      .Add("RemoveHistory", &WordBookBridge::RemoveHistory)
      .Add("RestoreHistory", &WordBookBridge::RestoreHistory)
      .Add("ClearHistory", &WordBookBridge::ClearHistory)
      .Add("ExportBook", &WordBookBridge::ExportBook)
      .Add("ImportBook", &WordBookBridge::ImportBook);
}

Result<shell::RawJson> WordBookBridge::StarCard(const json& card) {
  auto book = Book();
  if (!book) return book.err;
  // Filled by position, so the order here has to follow the fields of Star. The final zero is the
  // time, which stays 0 unless the card carries an integer; a time given as text or as a fraction
  // is ignored.
  wordbook::Star s{0,
                   Field(card, "text"),
                   Field(card, "engine"),
                   Field(card, "result"),
                   Field(card, "direction"),
                   Field(card, "app"),
                   0};
  if (auto it = card.find("time"); it != card.end() && it->is_number_integer())
    s.time = it->get<int64_t>();
  auto id = book.value->AddStar(s);
  if (!id) return id.err;
  return shell::Encode(id.value);
}

Error WordBookBridge::UnstarCard(int id) {
  auto book = Book();
  if (!book) return book.err;
  return book.value->RemoveStar(id);
}

Error WordBookBridge::RemoveStars(const std::vector<int64_t>& ids) {
  auto book = Book();
  if (!book) return book.err;
  return book.value->RemoveStars(ids);
}

Result<shell::RawJson> WordBookBridge::FindStar(const std::string& text,
                                                const std::string& result) {
  auto book = Book();
  if (!book) return book.err;
  auto id = book.value->FindStar(text, result);
  if (!id) return id.err;
  return shell::Encode(id.value);
}

Result<shell::RawJson> WordBookBridge::ListStars(const std::string& query, int offset, int limit) {
  auto book = Book();
  if (!book) return book.err;
  auto page = book.value->Stars(query, offset, limit);
  if (!page) return page.err;
  json items = json::array();
  for (const auto& s : page.value.items) items.push_back(StarJson(s));
  // The total is passed on from the book, not counted from the items of this page.
  return shell::Encode({{"total", page.value.total}, {"items", std::move(items)}});
}

Result<shell::RawJson> WordBookBridge::ListHistory(const std::string& query, int offset,
                                                   int limit) {
  auto book = Book();
  if (!book) return book.err;
  auto page = book.value->History(query, offset, limit);
  if (!page) return page.err;
  json items = json::array();
  for (const auto& h : page.value.items) items.push_back(HistoryJson(h));
  return shell::Encode({{"total", page.value.total}, {"items", std::move(items)}});
}

Error WordBookBridge::RemoveHistory(const std::vector<int64_t>& ids) {
  auto book = Book();
  if (!book) return book.err;
  return book.value->RemoveHistory(ids);
}

// Adds the entries again from their JSON and answers how many went in. An id in the input is not
// read. Of three entries, one without text and one for which AddHistory returns 0, the answer is
// 1.
Result<shell::RawJson> WordBookBridge::RestoreHistory(const std::vector<json>& entries) {
  auto book = Book();
  if (!book) return book.err;
  int64_t restored = 0;
  for (const auto& e : entries) {
    wordbook::HistoryEntry h;
    h.text = Field(e, "text");
    h.direction = Field(e, "direction");
    h.app = Field(e, "app");
    if (auto it = e.find("time"); it != e.end() && it->is_number_integer()) h.time = it->get<int64_t>();
    // Results that are not an array are ignored, as are array elements that are not objects; the
    // entry itself is still added.
    if (auto it = e.find("results"); it != e.end() && it->is_array())
      for (const auto& r : *it)
        if (r.is_object()) h.results.push_back({Field(r, "engine"), Field(r, "result")});
    // An entry without text is passed over silently, so the answer can be smaller than the number
    // of entries sent.
    if (h.text.empty()) continue;
    auto id = book.value->AddHistory(h);
    if (!id) return id.err;
    if (id.value > 0) ++restored;
  }
  return shell::Encode(restored);
}

Result<shell::RawJson> WordBookBridge::ExportBook(const std::string& kind,
                                                  const std::string& format,
                                                  const std::string& given) {
  bool stars = kind == "stars", csv = format == "csv";
  // Checked before anything else, so a wrong argument neither opens a file dialog nor touches the
  // book.
  if ((!stars && kind != "history") || (!csv && format != "cards"))
    return Error(R"(ExportBook: kind is "stars" or "history", format "csv" or "cards")");
  std::string path = given;
  // A path given by the caller skips the dialog, so the chooser is required only when the path is
  // empty.
  if (path.empty()) {
    if (!choose_) return Error("导出失败：无法打开文件选择窗口");
    // Stars as csv suggest 单词本.csv, and history as cards suggests 历史记录.txt.
    std::string name = std::string(stars ? "单词本" : "历史记录") + (csv ? ".csv" : ".txt");
    path = choose_(stars ? "导出单词本" : "导出历史记录", name, true);
    // Null instead of an Error lets the caller tell a cancelled dialog from a failed export.
    if (path.empty()) return shell::Encode(nullptr);  // cancelled
  }
  // Asked for only once the path is settled, so cancelling does not open the book.
  auto book = Book();
  if (!book) return book.err;
  // The whole output is built in memory before the write starts, so a failed read of the book
  // leaves the target file untouched.
  std::string bytes;
  size_t count = 0;
  if (stars) {
    auto all = book.value->AllStars();
    if (!all) return all.err;
    count = all.value.size();
    bytes = csv ? wordbook::StarsCsv(all.value) : wordbook::StarsCards(all.value);
  } else {
    auto all = book.value->AllHistory();
    if (!all) return all.err;
    count = all.value.size();
    bytes = csv ? wordbook::HistoryCsv(all.value) : wordbook::HistoryCards(all.value);
  }
  if (Error e = ospath::WriteFileAtomic(path, bytes)) return Error("导出失败：" + e.message());
  return shell::Encode({{"path", path}, {"count", count}});
}

Result<shell::RawJson> WordBookBridge::ImportBook(const std::string& given) {
  std::string path = given;
  if (path.empty()) {
    if (!choose_) return Error("导入失败：无法打开文件选择窗口");
    path = choose_("导入单词本", "", false);
    if (path.empty()) return shell::Encode(nullptr);  // cancelled
  }
  // The file is read before the book is asked for, so an unreadable file returns its error without
  // opening the book.
  auto file = wordbook::ReadStarsCsv(path);
  if (!file) return file.err;
  auto book = Book();
  if (!book) return book.err;
  auto added = book.value->ImportStars(file.value.stars);
  if (!added) return added.err;
  // Counts only the rows that were parsed into stars. With 10 of them and 7 added, skipped is 3;
  // unreadable rows are reported separately as bad.
  int64_t total = static_cast<int64_t>(file.value.stars.size());
  // Rows that could not be read were skipped; the page says how many and why.
  json answer = {{"added", added.value}, {"skipped", total - added.value}};
  // Both keys are left out when every row was readable, so a reader must take their absence as
  // none.
  if (file.value.bad > 0) {
    answer["bad"] = file.value.bad;
    answer["firstBad"] = file.value.firstBad;
  }
  return shell::Encode(answer);
}

Error WordBookBridge::ClearHistory() {
  auto book = Book();
  if (!book) return book.err;
  return book.value->ClearHistory();
}

}  // namespace vesk
