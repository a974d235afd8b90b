// Export and import files, and their merge into a real book.
#include "backend/services/wordbook/exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;
using vesk::wordbook::HistoryEntry;
using vesk::wordbook::ParseStarsCsv;
using vesk::wordbook::Star;
using vesk::wordbook::StarsCsv;
using vesk::wordbook::WordBook;

// Checks the text formats in which stars and history leave the program, and the way stars come
// back. Stars are written to CSV, parsed again and compared field by field, or merged into a real
// book; foreign, damaged and oversized input is fed to the same parser. The list below is shared
// by the round trip and the merge. Its values hold what a CSV cell can trip over: commas, quotes,
// line breaks, tabs, and a leading =, -, @, + or apostrophe.
const std::vector<Star> kAwkward = {
    {0, "hello, \"world\"", "bing", "你好，“世界”", "en→zh", "firefox", 1700000000123},
    {0, "two\nlines\r\nCRLF", "google", "两行\n文字", "", "", 86400000},
    {0, "=1+2", "deepl", "-ly 后缀", "en→zh", "@work", 1},
    {0, "'quoted", "bing", "+86", "", "", 1800000000999},
    {0, "tab\there", "bing", "制表符", "", "", 1234567890000},
};

TEST(ExchangeTest, StarsCsvRoundTripsEveryAwkwardValue) {
  std::string csv = StarsCsv(kAwkward);
  // rfind with position 0 tests for a prefix: the UTF-8 mark, then the header.
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBFtext,engine,result,direction,app,time\r\n", 0), 0u);
  EXPECT_NE(csv.find("\"hello, \"\"world\"\"\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("2023-11-14T22:13:20.123Z"), std::string::npos) << csv;
  // A spreadsheet would run these as formulas.
  for (const char* cell : {"'=1+2", "'-ly 后缀", "'@work", "'+86", "''quoted"})
    EXPECT_NE(csv.find(std::string(",") + cell) == std::string::npos &&
                  csv.find(std::string("\n") + cell) == std::string::npos,
              true)
        << cell << " in " << csv;

  for (const std::string& bytes : {csv, csv.substr(3)}) {  // with and without the mark
    auto back = ParseStarsCsv(bytes);
    ASSERT_TRUE(back) << back.err.message();
    ASSERT_EQ(back.value.stars.size(), kAwkward.size());
    for (size_t i = 0; i < kAwkward.size(); ++i) {
      const Star &want = kAwkward[i], &got = back.value.stars[i];
      // =1+2 goes out as '=1+2 and 'quoted as ''quoted, so the import has to take off exactly one
      // apostrophe: too few spoils the first, too many the second.
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.engine, want.engine);
      EXPECT_EQ(got.result, want.result);
      EXPECT_EQ(got.direction, want.direction);
      EXPECT_EQ(got.app, want.app);
      EXPECT_EQ(got.time, want.time);
    }
  }
}

TEST(ExchangeTest, ForeignFilesAreRefusedAndBrokenRowsSkippedAndCounted) {
  const std::string header = "text,engine,result,direction,app,time\r\n";
  for (const std::string& bytes :
       {std::string(), std::string("word,meaning\r\na,b\r\n"), vesk::wordbook::HistoryCsv({}),
        std::string(1000, ',')}) {
    // A wrong header fails the whole parse, unlike a bad row, which is counted while the rest is
    // kept. The history export is among these inputs because its header differs from that of the
    // stars.
    auto r = ParseStarsCsv(bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.err.message().find("不是本程序"), std::string::npos) << r.err.message();
  }
  const std::string good = "g,b,c,d,e,2023-11-14T22:13:20.123Z\r\n";
  const struct {
    const char* name;
    std::string row;
    const char* says;
  } cases[] = {
      {"text after quote", "\"a\"x,b,c,d,e,2023-11-14T22:13:20.123Z\r\n", "引号"},
      {"five cells", "a,b,c,d,2023-11-14T22:13:20.123Z\r\n", "6 列"},
      {"a thousand cells", std::string(1000, ',') + "\r\n", "6 列"},
      {"no result", "a,b,,d,e,2023-11-14T22:13:20.123Z\r\n", "原文或译文"},
      {"bad time", "a,b,c,d,e,yesterday\r\n", "时间"},
      {"impossible date", "a,b,c,d,e,2023-02-30T00:00:00.000Z\r\n", "时间"},
      {"a cell too long", "a,b," + std::string(vesk::wordbook::kMaxImportCell + 1, 'c') +
                              ",d,e,1\r\n", "过长"},
      {"open quote to the end", "\"a,b,c,d,e,2023-11-14T22:13:20.123Z\r\n", "引号"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One bad row between good ones costs only itself (the open quote swallows the rest).
    const bool swallows = std::string(c.name) == "open quote to the end";
    auto r = ParseStarsCsv(header + good + c.row + (swallows ? "" : good));
    ASSERT_TRUE(r) << r.err.message();
    EXPECT_EQ(r.value.stars.size(), swallows ? 1u : 2u);
    EXPECT_EQ(r.value.bad, 1);
    EXPECT_NE(r.value.firstBad.find("第 3 行"), std::string::npos) << r.value.firstBad;
    EXPECT_NE(r.value.firstBad.find(c.says), std::string::npos) << r.value.firstBad;
  }
  // Blank lines, a lone CR and a missing final line break are fine.
  auto ok = ParseStarsCsv(header + "\r\na,b,c,d,e,1970-01-01T00:00:00.001Z\ra,b,c,d,e,7");
  ASSERT_TRUE(ok) << ok.err.message();
  ASSERT_EQ(ok.value.stars.size(), 2u);
  EXPECT_EQ(ok.value.stars[0].time, 1);
  // A bare number is accepted as a time in milliseconds, next to the ISO form, whose .001Z gives 1
  // above.
  EXPECT_EQ(ok.value.stars[1].time, 7);
  EXPECT_EQ(ok.value.bad, 0);
}

// Whatever time a star carries, the export reads back to it.
TEST(ExchangeTest, TimesBeyondTheCalendarRoundTrip) {
  // The middle values sit on the edges of four-digit years: 0000-01-01T00:00:00.000Z,
  // 9999-12-31T23:59:59.999Z and the millisecond after it. The two int64_t limits would expose an
  // overflow in the date arithmetic.
  const int64_t times[] = {-62167219200001,  // the last millisecond before year 0
                           -62167219200000,  253402300799999, 253402300800000,
                           std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max()};
  std::vector<Star> stars;
  for (int64_t t : times) stars.push_back({0, "t", "bing", "r", "", "", t});
  auto back = ParseStarsCsv(StarsCsv(stars));
  ASSERT_TRUE(back) << back.err.message();
  // Checked before the sizes, so a time that was turned down shows its reason first.
  EXPECT_EQ(back.value.bad, 0) << back.value.firstBad;
  ASSERT_EQ(back.value.stars.size(), stars.size());
  for (size_t i = 0; i < stars.size(); ++i) EXPECT_EQ(back.value.stars[i].time, times[i]);
}

// A file of nothing but commas is refused at the cost of a row, not of its cells.
TEST(ExchangeTest, ImportIsReadInPiecesAndBounded) {
  std::string tmpl = (fs::temp_directory_path() / "vesk-import-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so tmpl must be a writable buffer and
  // holds the directory's path afterwards.
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const fs::path dir = tmpl;
  const fs::path commas = dir / "commas.csv";
  {
    std::ofstream out(commas, std::ios::binary);
    const std::string block(1 << 20, ',');
    // 40 blocks of 1 MiB make a single row of about 42 million empty cells.
    for (int i = 0; i < 40; ++i) out << block;
  }
  rusage before{};
  // ru_maxrss is a high-water mark that doesn't fall, so the difference between the two readings
  // is how far the import pushed the peak up.
  getrusage(RUSAGE_SELF, &before);
  auto r = vesk::wordbook::ReadStarsCsv(commas.string());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(r);
  EXPECT_NE(r.err.message().find("不是本程序"), std::string::npos) << r.err.message();
  // The limit is 64 MiB. A 32-byte string for each of the 42 million cells would take about 1.3
  // GB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";

  const fs::path huge = dir / "huge.csv";
  { std::ofstream(huge) << "text,engine,result,direction,app,time\r\n"; }
  // The header is valid, so size is what gets this file refused. resize_file extends it with zero
  // bytes to one byte over the limit, with no need to write them out.
  fs::resize_file(huge, vesk::wordbook::kMaxImportBytes + 1);
  r = vesk::wordbook::ReadStarsCsv(huge.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.err.kind(), vesk::Error::Kind::kTooLarge) << r.err.message();
  fs::remove_all(dir);
}

TEST(ExchangeTest, FlashcardsHaveOneLinePerTextWithItsResultsBehind) {
  std::vector<Star> stars = {
      {0, "run", "bing", "跑", "", "", 3},
      {0, "a <b> & c", "bing", "x\ty", "", "", 2},
      {0, "run", "google", "奔跑\n运行", "", "", 1},
  };
  // Both "run" stars share a line at the place of the first. A line break inside a result becomes
  // <br>, so 跑 and 奔跑\n运行 give three parts. A tab would start a new column and turns into a space,
  // and markup characters are escaped because the cards are read as HTML.
  EXPECT_EQ(vesk::wordbook::StarsCards(stars),
            "#separator:tab\n#html:true\n"
            "run\t跑<br>奔跑<br>运行\n"
            "a &lt;b&gt; &amp; c\tx y\n");
  std::vector<HistoryEntry> history = {
      {1, "good", "", "", 5, {{"bing", "好"}, {"google", "好"}, {"deepl", "良好"}}},
      {2, "nothing came", "", "", 4, {}},
  };
  // 好 came from two engines but is shown once, and an entry without results gets no card.
  EXPECT_EQ(vesk::wordbook::HistoryCards(history),
            "#separator:tab\n#html:true\ngood\t好<br>良好\n");
  std::string csv = vesk::wordbook::HistoryCsv(history);
  // In the CSV the deepl result has a row of its own that repeats the entry's text and time; time
  // 5 becomes .005Z.
  EXPECT_NE(csv.find("good,,,1970-01-01T00:00:00.005Z,deepl,良好\r\n"), std::string::npos) << csv;
}

TEST(ExchangeTest, ImportMergesWithoutDuplicates) {
  std::string tmpl = (fs::temp_directory_path() / "vesk-exchange-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  fs::path dir = tmpl;
  {
    auto book = WordBook::Open((dir / "wordbook.db").string()).value;
    ASSERT_TRUE(book->AddStar(kAwkward[0]));
    ASSERT_TRUE(book->AddStar({0, "kept", "bing", "保留", "", "", 5}));
    auto parsed = ParseStarsCsv(StarsCsv(kAwkward));
    ASSERT_TRUE(parsed);
    auto added = book->ImportStars(parsed.value.stars);
    ASSERT_TRUE(added) << added.err.message();
    // Five stars come in and the first is already in the book, so 4 are added.
    EXPECT_EQ(added.value, static_cast<int64_t>(kAwkward.size()) - 1);
    EXPECT_EQ(book->ImportStars(parsed.value.stars).value, 0);  // again: nothing new

    auto all = book->AllStars().value;
    // The five imported stars plus "kept", which the file doesn't hold: a merge removes nothing.
    ASSERT_EQ(all.size(), kAwkward.size() + 1);
    EXPECT_EQ(all[0].text, "'quoted");  // newest first, times kept
    EXPECT_EQ(all[0].time, 1800000000999);
    // Exported again, the book gives back what it took in.
    auto again = ParseStarsCsv(StarsCsv(all));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value.stars.size(), all.size());
  }
  // The block above has closed the book, so its directory is deleted with no connection open.
  fs::remove_all(dir);
}

}  // namespace
