// Word book figures: search over 100,000 stars (long words through the trigram
// index, two-character words by scan), the time to save one starred card, and
// exporting every star as CSV and importing that file again (all duplicates).
// bench/wordbook_bench [entries]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/services/wordbook/exchange.h"
#include "backend/services/wordbook/wordbook.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The same position in both arrays holds the same word. Each has 16 entries, which the "% 16" in
// the filling loop relies on.
const char* const kWords[] = {"天气", "朋友", "学习", "翻译", "世界", "音乐", "城市", "时间",
                              "电脑", "早上", "晚上", "河流", "山峰", "故事", "历史", "科学"};
const char* const kEnglish[] = {"weather",  "friend", "study",    "translate", "world",   "music",
                                "city",     "time",   "computer", "morning",   "evening", "river",
                                "mountain", "story",  "history",  "science"};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy and needs at least one sample. For 200 runs the median is index 100 and the
// p99 index 200 * 99 / 100 = 198.
void Report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%-28s median %.3f ms, p99 %.3f ms (%zu runs)\n", name, median, p99, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  long entries = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string tmpl = (fs::temp_directory_path() / "vesk-wordbook-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real directory name afterwards.
  if (!mkdtemp(tmpl.data())) return 1;
  std::string path = (fs::path(tmpl) / vesk::wordbook::kFileName).string();
  {
    // Opened once so that the stars table exists for the raw INSERT below; the scope closes the
    // book before the second connection writes.
    auto book = vesk::wordbook::WordBook::Open(path);
    if (!book) return std::fprintf(stderr, "%s\n", book.err.message().c_str()), 1;
  }
  // Filling goes through one transaction of our own; saving one by one is measured below.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // A single transaction means one commit for the whole fill instead of one per row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO stars(text, engine, result, direction, app, time) "
                     "VALUES(?, 'bing', ?, 'en→zh', '', ?)",
                     -1, &ins, nullptr);
  // The two words repeat every 256 entries, and the number keeps each text unique. Entry 16 has
  // indexes 0 and 1, giving "weather and friend no.16" and "天气和朋友第16号".
  for (long i = 0; i < entries; ++i) {
    std::string text = std::string(kEnglish[i % 16]) + " and " + kEnglish[(i / 16) % 16] + " no." +
                       std::to_string(i);
    std::string result = std::string(kWords[i % 16]) + "和" + kWords[(i / 16) % 16] + "第" +
                         std::to_string(i) + "号";
    // SQLITE_TRANSIENT makes SQLite copy the text, since both strings die at the end of the
    // iteration.
    sqlite3_bind_text(ins, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, result.c_str(), -1, SQLITE_TRANSIENT);
    // Times rise by one from 1, so no row gets time 0.
    sqlite3_bind_int64(ins, 3, i + 1);
    sqlite3_step(ins);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  // The statement has to be finalized before sqlite3_close, which refuses to close a connection
  // with statements left.
  sqlite3_finalize(ins);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  sqlite3_close(db);

  auto book = vesk::wordbook::WordBook::Open(path);
  if (!book) return 1;
  auto& wb = *book.value;
  // Each group runs its queries 40 times, giving 200, 160 and 80 samples. "天气和朋" fits the filled
  // rows whose number leaves 16 when divided by 256; "ok" is in none of the words.
  struct Kind {
    const char* name;
    std::vector<std::string> queries;
  } kinds[] = {
      {"search 3+ chars (index)", {"天气和朋", "mountain", "历史和科学", "no.4242", "weather and"}},
      {"search 2 chars (scan)", {"天气", "河流", "ok", "故事"}},
      {"search no match", {"不存在的词", "zzzz"}},
  };
  for (const auto& k : kinds) {
    std::vector<double> ms;
    for (int round = 0; round < 40; ++round)
      for (const auto& q : k.queries) {
        auto t0 = Clock::now();
        auto page = wb.Stars(q, 0, 50);
        // The sample is taken before the error check, so only the query is timed.
        ms.push_back(Ms(Clock::now() - t0));
        if (!page) return std::fprintf(stderr, "%s\n", page.err.message().c_str()), 1;
      }
    Report(k.name, ms);
  }
  std::vector<double> save;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    // These texts differ from the filled ones and from each other, so each save adds a new star
    // rather than meeting a duplicate.
    auto id = wb.AddStar({0, "bench text " + std::to_string(i), "bing", "基准 " + std::to_string(i),
                          "en→zh", "", 0});
    save.push_back(Ms(Clock::now() - t0));
    if (!id) return 1;
  }
  Report("save a starred card", save);

  auto t0 = Clock::now();
  // The export covers the filled entries plus the 200 stars saved above. Its time includes reading
  // the rows and building the text in memory, but no file write.
  auto all = wb.AllStars();
  if (!all) return 1;
  std::string csv = vesk::wordbook::StarsCsv(all.value);
  double exported = Ms(Clock::now() - t0);
  t0 = Clock::now();
  // The import time covers both parsing the text and looking up each star in the book.
  auto parsed = vesk::wordbook::ParseStarsCsv(csv);
  if (!parsed) return std::fprintf(stderr, "%s\n", parsed.err.message().c_str()), 1;
  auto added = wb.ImportStars(parsed.value.stars);
  // Every star in the text is already in the book, so a count other than 0 means the round trip
  // changed one, and the run fails.
  if (!added || added.value != 0) return 1;
  double imported = Ms(Clock::now() - t0);
  std::printf("export all as CSV            %.0f ms (%.1f MiB)\n", exported,
              static_cast<double>(csv.size()) / (1 << 20));
  std::printf("import that CSV (duplicates) %.0f ms\n", imported);
  // Prints the requested number of entries, without the 200 stars added by the save test.
  std::printf("entries: %ld, file %.1f MiB\n", entries,
              static_cast<double>(fs::file_size(path)) / (1 << 20));
  // Closes the book before its directory is removed.
  book.value.reset();
  fs::remove_all(tmpl);
  return 0;
}
