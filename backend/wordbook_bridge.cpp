#include "backend/wordbook_bridge.h"

#include <filesystem>

namespace vesk {
namespace {

using nlohmann::json;

json StarJson(const wordbook::Star& s) {
  return {{"id", s.id},         {"text", s.text},           {"engine", s.engine},
          {"result", s.result}, {"direction", s.direction}, {"app", s.app},
          {"time", s.time}};
}

json HistoryJson(const wordbook::HistoryEntry& h) {
  json results = json::array();
  for (const auto& r : h.results) results.push_back({{"engine", r.engine}, {"result", r.result}});
  return {{"id", h.id},   {"text", h.text}, {"direction", h.direction},
          {"app", h.app}, {"time", h.time}, {"results", std::move(results)}};
}

std::string Field(const json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

WordBookBridge::WordBookBridge(std::function<std::string()> folder,
                               std::function<void(const std::string&)> notify)
    : folder_(std::move(folder)), notify_(std::move(notify)) {}

Result<wordbook::WordBook*> WordBookBridge::Book() {
  std::lock_guard lock(mu_);
  if (book_) return book_.get();
  std::string folder = folder_();
  if (folder.empty()) return Error("单词本不可用：配置目录未设置");
  std::string notice;
  auto opened = wordbook::WordBook::Open(
      (std::filesystem::path(folder) / wordbook::kFileName).string(), &notice);
  if (!notice.empty() && notify_) notify_(notice);
  if (!opened) return opened.err;
  book_ = std::move(opened.value);
  return book_.get();
}

void WordBookBridge::AddTo(shell::MethodTable& t,
                           const std::function<shell::Handler(shell::Handler)>& gate) {
  using shell::Bind;
  using shell::RawJson;
  // {text, engine, result, direction, app, time}; time (Unix ms) lets an undo restore
  // the entry as it was. Answers the star's id.
  t["StarCard"] = gate(Bind<json>("StarCard", [this](const json& card) -> Result<RawJson> {
    auto book = Book();
    if (!book) return book.err;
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
  }));
  t["UnstarCard"] = gate(Bind<int>("UnstarCard", [this](int id) -> Error {
    auto book = Book();
    if (!book) return book.err;
    return book.value->RemoveStar(id);
  }));
  // The id of the saved star for a card, 0 when it is not saved.
  t["FindStar"] = gate(Bind<std::string, std::string>(
      "FindStar", [this](const std::string& text, const std::string& result) -> Result<RawJson> {
        auto book = Book();
        if (!book) return book.err;
        auto id = book.value->FindStar(text, result);
        if (!id) return id.err;
        return shell::Encode(id.value);
      }));
  t["ListStars"] = gate(Bind<std::string, int, int>(
      "ListStars", [this](const std::string& q, int offset, int limit) -> Result<RawJson> {
        auto book = Book();
        if (!book) return book.err;
        auto page = book.value->Stars(q, offset, limit);
        if (!page) return page.err;
        json items = json::array();
        for (const auto& s : page.value.items) items.push_back(StarJson(s));
        return shell::Encode({{"total", page.value.total}, {"items", std::move(items)}});
      }));
  t["ListHistory"] = gate(Bind<std::string, int, int>(
      "ListHistory", [this](const std::string& q, int offset, int limit) -> Result<RawJson> {
        auto book = Book();
        if (!book) return book.err;
        auto page = book.value->History(q, offset, limit);
        if (!page) return page.err;
        json items = json::array();
        for (const auto& h : page.value.items) items.push_back(HistoryJson(h));
        return shell::Encode({{"total", page.value.total}, {"items", std::move(items)}});
      }));
  t["ClearHistory"] = gate(Bind<>("ClearHistory", [this]() -> Error {
    auto book = Book();
    if (!book) return book.err;
    return book.value->ClearHistory();
  }));
}

}  // namespace vesk
