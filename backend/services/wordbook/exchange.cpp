#include "backend/services/wordbook/exchange.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace vesk::wordbook {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kStarsHeader = "text,engine,result,direction,app,time";
constexpr const char* kHistoryHeader = "text,direction,app,time,engine,result";
const char* const kNotOurs = "导入失败：不是本程序导出的单词本 CSV 文件";

// A cell a spreadsheet would run as a formula starts with one of these; a quote
// in front keeps it text, and import takes the quote off again.
bool LooksLikeFormula(const std::string& s) {
  return !s.empty() && std::string("=+-@'\t\r").find(s[0]) != std::string::npos;
}

std::string Cell(const std::string& raw) {
  std::string s = LooksLikeFormula(raw) ? "'" + raw : raw;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string Uncell(std::string s) {
  if (s.size() >= 2 && s[0] == '\'' && LooksLikeFormula(s.substr(1))) s.erase(0, 1);
  return s;
}

// Unix milliseconds as UTC "2026-01-02T03:04:05.678Z", which spreadsheets sort
// and people read.
std::string IsoTime(int64_t ms) {
  using namespace std::chrono;
  sys_time<milliseconds> t{milliseconds(ms)};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                int(hms.subseconds().count()));
  return buf;
}

bool ParseIsoTime(const std::string& s, int64_t* ms) {
  int y, mo, d, h, mi, sec, milli = 0, used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &sec, &milli,
                  &used) != 7 ||
      static_cast<size_t>(used) != s.size())
    return false;
  using namespace std::chrono;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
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
  auto [it, fresh] = where.emplace(text, texts.size());
  if (fresh) texts.push_back({text, {}});
  auto& results = texts[it->second].second;
  for (const auto& r : results)
    if (r == result) return;
  results.push_back(result);
}

// RFC 4180 records: quoted cells may hold commas, quotes and line breaks.
Result<std::vector<std::vector<std::string>>> Records(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, inQuotes = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      if (c != '"')
        cell += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        cell += text[++i];
      else
        inQuotes = false;
      continue;
    }
    if (c == '"' && cell.empty() && !quoted) {
      inQuotes = quoted = any = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
      quoted = false;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !row.empty() || !cell.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
      }
      row.clear();
      cell.clear();
      quoted = any = false;
    } else {
      if (quoted)
        return Error("导入失败：CSV 第 " + std::to_string(rows.size() + 1) + " 行引号不完整");
      cell += c;
      any = true;
    }
  }
  if (inQuotes) return Error("导入失败：CSV 文件在引号内结束");
  if (any || !row.empty() || !cell.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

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

Result<std::vector<Star>> ParseStarsCsv(const std::string& bytes) {
  std::string text = bytes.rfind(kBom, 0) == 0 ? bytes.substr(3) : bytes;
  auto rows = Records(text);
  if (!rows) return rows.err;
  if (rows.value.empty()) return Error(kNotOurs);
  std::string header;
  for (const auto& c : rows.value[0]) header += (header.empty() ? "" : ",") + c;
  if (header != kStarsHeader) return Error(kNotOurs);
  std::vector<Star> stars;
  for (size_t i = 1; i < rows.value.size(); ++i) {
    const auto& r = rows.value[i];
    std::string line = "导入失败：第 " + std::to_string(i + 1) + " 行";
    if (r.size() != 6) return Error(line + "应有 6 列");
    Star s{0, Uncell(r[0]), Uncell(r[1]), Uncell(r[2]), Uncell(r[3]), Uncell(r[4]), 0};
    if (s.text.empty() || s.result.empty()) return Error(line + "缺少原文或译文");
    if (!ParseIsoTime(r[5], &s.time)) return Error(line + "时间格式不对");
    stars.push_back(std::move(s));
  }
  return stars;
}

}  // namespace vesk::wordbook
