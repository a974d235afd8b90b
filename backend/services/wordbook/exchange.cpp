/*
 * Turns stars and history entries into CSV or flashcard text and reads star CSV back. Export is
 * string building: cells are guarded, quoted and joined in the order given. Import pushes bytes
 * through StarsReader, which drops a byte order mark, into Records, which calls back with each
 * finished row to be checked and made into a Star. State is held between calls, so Feed may be
 * called many times; Finish must follow once, because a last row without a line break and the
 * verdict on the header come from there.
 */
#include "backend/services/wordbook/exchange.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>

#include "backend/pkg/ospath/ospath.h"

namespace vesk::wordbook {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kStarsHeader = "text,engine,result,direction,app,time";
constexpr const char* kHistoryHeader = "text,direction,app,time,engine,result";
const char* const kNotOurs = "导入失败：不是本程序导出的单词本 CSV 文件";

// A cell a spreadsheet would run as a formula starts with one of these; a quote
// in front keeps it text, and import takes the quote off again.
bool LooksLikeFormula(const std::string& s) {
  // The quote is in the set so that a text already starting with one gets a second: 'a is written
  // as ''a and read back as 'a.
  return !s.empty() && std::string("=+-@'\t\r").find(s[0]) != std::string::npos;
}

// Guards first and quotes second, so the added quote lands inside the quoted cell: =a"b becomes
// '=a"b and then "'=a""b".
std::string Cell(const std::string& raw) {
  std::string s = LooksLikeFormula(raw) ? "'" + raw : raw;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Takes the quote off only before a character that Cell would have guarded: '-5 gives -5, while
// 'tis from a hand-edited file stays whole.
std::string Uncell(std::string s) {
  if (s.size() >= 2 && s[0] == '\'' && LooksLikeFormula(s.substr(1))) s.erase(0, 1);
  return s;
}

// Unix milliseconds as UTC "2026-01-02T03:04:05.678Z", which spreadsheets sort
// and people read; a time outside the years 0000 to 9999 (a star may carry any) as
// its plain milliseconds, which import reads as well.
constexpr int64_t kYear0Ms = -62167219200000;     // 0000-01-01T00:00:00.000Z
constexpr int64_t kYear10000Ms = 253402300800000;  // 10000-01-01T00:00:00.000Z

std::string IsoTime(int64_t ms) {
  if (ms < kYear0Ms || ms >= kYear10000Ms) return std::to_string(ms);
  using namespace std::chrono;
  sys_time<milliseconds> t{milliseconds(ms)};
  // Rounds down, not toward zero, so a time before 1970 keeps a time of day that is not negative:
  // -1 gives the last day of 1969 at 23:59:59.999.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                int(hms.subseconds().count()));
  return buf;
}

bool ParseMilliseconds(const std::string& s, int64_t* ms) {
  std::size_t i = s.starts_with('-') ? 1 : 0;
  // Twenty characters hold the longest int64, a minus and 19 digits; an empty string or a lone
  // minus is no number.
  if (i == s.size() || s.size() > 20) return false;
  if (s.find_first_not_of("0123456789", i) != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  // The digit check above keeps out the spaces and plus sign strtoll would accept; ERANGE catches
  // values too large for 64 bits.
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || end != s.c_str() + s.size()) return false;
  *ms = v;
  return true;
}

bool ParseTime(const std::string& s, int64_t* ms) {
  if (ParseMilliseconds(s, ms)) return true;
  int y, mo, d, h, mi, sec, milli = 0, used = 0;
  // A digit must come first because %d would skip spaces and take a sign. sscanf does not count %n
  // and reaches it only past the final Z, so without the Z used stays 0 and the length check
  // fails, as it does on trailing text.
  if (s.empty() || s[0] < '0' || s[0] > '9' ||
      std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &sec, &milli,
                  &used) != 7 ||
      static_cast<size_t>(used) != s.size())
    return false;
  using namespace std::chrono;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // Second 60 is let through for a leap second; the sum below carries it into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return false;
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + milliseconds(milli);
  *ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  return true;
}

void Row(std::string& out, std::initializer_list<std::string> cells) {
  bool first = true;
  for (const auto& c : cells) {
    if (!first) out += ',';
    out += Cell(c);
    first = false;
  }
  out += "\r\n";
}

// Flashcard programs read one card a line, fields split at tabs; HTML keeps the
// lines of a text and of several results.
std::string CardField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '\t')
      out += ' ';
    else if (c == '\r') {
      // A CR LF pair is one break; skipping the LF here keeps it from adding a second.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (c == '\n')
      out += "<br>";
    else
      out += c;
  }
  return out;
}

// Texts in the order given, each with its distinct results.
std::string Cards(const std::vector<std::pair<std::string, std::vector<std::string>>>& texts) {
  std::string out = "#separator:tab\n#html:true\n";
  for (const auto& [text, results] : texts) {
    std::string back;
    for (const auto& r : results) back += (back.empty() ? "" : "<br>") + CardField(r);
    out += CardField(text) + "\t" + back + "\n";
  }
  return out;
}

void AddCard(std::vector<std::pair<std::string, std::vector<std::string>>>& texts,
             std::map<std::string, size_t>& where, const std::string& text,
             const std::string& result) {
  // emplace stores the index a new text will get and changes nothing for a known one, so cards
  // stay in order of first appearance. Indexes, unlike pointers, survive the vector growing.
  auto [it, fresh] = where.emplace(text, texts.size());
  if (fresh) texts.push_back({text, {}});
  auto& results = texts[it->second].second;
  for (const auto& r : results)
    if (r == result) return;
  results.push_back(result);
}

// RFC 4180 records read piece by piece: quoted cells may hold commas, quotes and
// line breaks. A row keeps at most kKeptCells cells of at most kMaxImportCell bytes;
// a longer one is marked, so a file of nothing but commas costs no more than a row.
class Records {
 public:
  // One more than the six columns of a star row; the width is judged by count, not by the cells
  // kept.
  static constexpr std::size_t kKeptCells = 7;
  struct Row {
    std::vector<std::string> cells;
    std::size_t count = 0;  // cells seen, kept or not
    std::string bad;        // why the row cannot be read
  };
  // Called with each row; false stops the reading.
  explicit Records(std::function<bool(Row&)> onRow) : onRow_(std::move(onRow)) {}

  // The parser state lives in the members, so a piece may end anywhere, even between CR and LF or
  // between two quotes.
  bool Feed(std::string_view text) {
    for (char c : text)
      if (!Take(c)) return false;
    return true;
  }
  bool Finish() {
    // A quote as the very last byte was still waiting for its successor; with none, it closes the
    // cell.
    if (quoteSeen_) {
      quoteSeen_ = false;
      inQuotes_ = false;
    }
    if (inQuotes_) Bad("在引号内结束");
    return any_ ? EndRow() : true;
  }

 private:
  bool Take(char c) {
    // The CR has already ended the row, so the LF after it must not count as another line break.
    if (afterCR_) {
      afterCR_ = false;
      if (c == '\n') return true;
    }
    // The character after a quote decides its meaning: a second quote stands for one literal
    // quote, anything else closes the quoted part and is handled below. So "a""b" gives a"b.
    if (quoteSeen_) {
      quoteSeen_ = false;
      if (c == '"') {
        Add(c);
        return true;
      }
      inQuotes_ = false;
    } else if (inQuotes_) {
      if (c == '"')
        quoteSeen_ = true;
      else
        Add(c);
      return true;
    }
    // A quote opens a quoted cell only as its first character; in an unquoted cell such as a"b it
    // is kept as text.
    if (c == '"' && cell_.empty() && !quoted_) {
      inQuotes_ = quoted_ = any_ = true;
    } else if (c == ',') {
      EndCell();
      any_ = true;
    } else if (c == '\r' || c == '\n') {
      afterCR_ = c == '\r';
      // Blank lines deliver no row, since nothing has set any_.
      if (any_) return EndRow();
    } else {
      if (quoted_) Bad("引号不完整");
      Add(c);
      any_ = true;
    }
    return true;
  }
  void Add(char c) {
    // Bytes past the limit are dropped but parsing goes on, so the row still ends in the right
    // place and the following rows stay readable.
    if (cell_.size() >= kMaxImportCell) {
      Bad("内容过长");
      return;
    }
    cell_ += c;
  }
  void Bad(const char* why) {
    if (row_.bad.empty()) row_.bad = why;
  }
  void EndCell() {
    if (row_.cells.size() < kKeptCells) row_.cells.push_back(std::move(cell_));
    ++row_.count;
    // Needed after the move too, as a moved-from string has no promised content.
    cell_.clear();
    quoted_ = false;
  }
  bool EndRow() {
    EndCell();
    const bool go = onRow_(row_);
    row_ = Row{};
    any_ = false;
    return go;
  }

  std::function<bool(Row&)> onRow_;
  Row row_;
  std::string cell_;
  // quoted_ stays set until the cell ends, inQuotes_ only until its closing quote; quoteSeen_
  // means the last character was a quote not yet decided; any_ means the current row has begun.
  bool quoted_ = false, inQuotes_ = false, quoteSeen_ = false, afterCR_ = false, any_ = false;
};

// Turns rows into stars: the first row must be our header, a row that cannot be
// read is counted and skipped.
class StarsReader {
 public:
  // The callback holds this, so a reader must stay where it was constructed.
  StarsReader() : records_([this](Records::Row& row) { return Row(row); }) {}
  bool Feed(std::string_view text) {
    if (!started_) {
      head_.append(text);
      // Waits while the bytes so far could still be the start of the mark; a first byte of t
      // settles it at once.
      if (head_.size() < 3 && std::string_view(kBom).starts_with(head_)) return true;
      started_ = true;
      std::string_view rest = head_;
      if (rest.starts_with(kBom)) rest.remove_prefix(3);
      const bool go = records_.Feed(rest);
      // Cleared only after Feed, because rest points into it.
      head_.clear();
      return go;
    }
    return records_.Feed(text);
  }
  Result<StarsFile> Finish() {
    if (!started_) {
      started_ = true;
      records_.Feed(head_);
    }
    // This may deliver the header itself when the file is a single line. After a refused header
    // nothing more is parsed.
    if (!notOurs_) records_.Finish();
    if (notOurs_ || !headerSeen_) return Error(kNotOurs);
    return std::move(file_);
  }

 private:
  bool Row(Records::Row& r) {
    ++line_;
    if (!headerSeen_) {
      std::string header;
      for (const auto& c : r.cells) header += (header.empty() ? "" : ",") + c;
      // The count is checked as well because one quoted cell holding the whole header line would
      // join to the same string.
      headerSeen_ = r.bad.empty() && r.count == 6 && header == kStarsHeader;
      notOurs_ = !headerSeen_;
      return headerSeen_;
    }
    std::string why = r.bad;
    Star s;
    if (why.empty() && r.count != 6) why = "应有 6 列";
    if (why.empty()) {
      // Six cells are certain here: the count was checked and up to seven are kept. The id stays
      // 0, as the file carries none.
      s = Star{0, Uncell(r.cells[0]), Uncell(r.cells[1]), Uncell(r.cells[2]), Uncell(r.cells[3]),
               Uncell(r.cells[4]), 0};
      if (s.text.empty() || s.result.empty())
        why = "缺少原文或译文";
      else if (!ParseTime(Uncell(r.cells[5]), &s.time))
        why = "时间格式不对";
    }
    if (why.empty()) {
      file_.stars.push_back(std::move(s));
    } else {
      if (file_.bad == 0) file_.firstBad = "第 " + std::to_string(line_) + " 行" + why;
      ++file_.bad;
    }
    // A bad row does not stop the reading; only a wrong header does.
    return true;
  }

  Records records_;
  StarsFile file_;
  std::string head_;  // the first bytes, until the byte order mark is known
  std::int64_t line_ = 0;
  bool started_ = false, headerSeen_ = false, notOurs_ = false;
};

}  // namespace

std::string StarsCsv(const std::vector<Star>& stars) {
  std::string out = std::string(kBom) + kStarsHeader + "\r\n";
  for (const auto& s : stars)
    Row(out, {s.text, s.engine, s.result, s.direction, s.app, IsoTime(s.time)});
  return out;
}

std::string HistoryCsv(const std::vector<HistoryEntry>& entries) {
  std::string out = std::string(kBom) + kHistoryHeader + "\r\n";
  for (const auto& h : entries) {
    // An entry without answers still gets one row, with engine and result empty.
    if (h.results.empty()) Row(out, {h.text, h.direction, h.app, IsoTime(h.time), "", ""});
    for (const auto& r : h.results)
      Row(out, {h.text, h.direction, h.app, IsoTime(h.time), r.engine, r.result});
  }
  return out;
}

std::string StarsCards(const std::vector<Star>& stars) {
  std::vector<std::pair<std::string, std::vector<std::string>>> texts;
  std::map<std::string, size_t> where;
  for (const auto& s : stars) AddCard(texts, where, s.text, s.result);
  return Cards(texts);
}

std::string HistoryCards(const std::vector<HistoryEntry>& entries) {
  std::vector<std::pair<std::string, std::vector<std::string>>> texts;
  std::map<std::string, size_t> where;
  for (const auto& h : entries) {
    if (h.results.empty()) continue;
    for (const auto& r : h.results) AddCard(texts, where, h.text, r.result);
  }
  return Cards(texts);
}

Result<StarsFile> ParseStarsCsv(const std::string& bytes) {
  StarsReader reader;
  // The return value can be ignored: a refused header is remembered and reported by Finish.
  reader.Feed(bytes);
  return reader.Finish();
}

Result<StarsFile> ReadStarsCsv(const std::string& path) {
  StarsReader reader;
  // A read error keeps its kind and gets the import prefix; a wrong header is reported by Finish
  // instead.
  if (Error err = ospath::ReadPieces(path, kMaxImportBytes,
                                     [&reader](std::string_view piece) { return reader.Feed(piece); }))
    return Error(err.kind(), "导入失败：" + err.message());
  return reader.Finish();
}

}  // namespace vesk::wordbook
