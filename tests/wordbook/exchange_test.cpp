// Export and import files, and their merge into a real book.
#include "backend/services/wordbook/exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using vesk::wordbook::HistoryEntry;
using vesk::wordbook::ParseStarsCsv;
using vesk::wordbook::Star;
using vesk::wordbook::StarsCsv;
using vesk::wordbook::WordBook;

const std::vector<Star> kAwkward = {
    {0, "hello, \"world\"", "bing", "你好，“世界”", "en→zh", "firefox", 1700000000123},
    {0, "two\nlines\r\nCRLF", "google", "两行\n文字", "", "", 86400000},
    {0, "=1+2", "deepl", "-ly 后缀", "en→zh", "@work", 1},
    {0, "'quoted", "bing", "+86", "", "", 1800000000999},
    {0, "tab\there", "bing", "制表符", "", "", 1234567890000},
};

TEST(ExchangeTest, StarsCsvRoundTripsEveryAwkwardValue) {
  std::string csv = StarsCsv(kAwkward);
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
    ASSERT_EQ(back.value.size(), kAwkward.size());
    for (size_t i = 0; i < kAwkward.size(); ++i) {
      const Star &want = kAwkward[i], &got = back.value[i];
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.engine, want.engine);
      EXPECT_EQ(got.result, want.result);
      EXPECT_EQ(got.direction, want.direction);
      EXPECT_EQ(got.app, want.app);
      EXPECT_EQ(got.time, want.time);
    }
  }
}

TEST(ExchangeTest, ForeignOrBrokenFilesAreRefusedWithTheReason) {
  const std::string header = "text,engine,result,direction,app,time\r\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty", "", "不是本程序"},
      {"another header", "word,meaning\r\na,b\r\n", "不是本程序"},
      {"history export", vesk::wordbook::HistoryCsv({}), "不是本程序"},
      {"open quote", header + "\"a,b,c,d,e,2023-11-14T22:13:20.123Z\r\n", "引号"},
      {"text after quote", header + "\"a\"x,b,c,d,e,2023-11-14T22:13:20.123Z\r\n", "引号"},
      {"five cells", header + "a,b,c,d,2023-11-14T22:13:20.123Z\r\n", "第 2 行"},
      {"no result", header + "a,b,,d,e,2023-11-14T22:13:20.123Z\r\n", "第 2 行"},
      {"bad time", header + "a,b,c,d,e,yesterday\r\n", "时间"},
      {"impossible date", header + "a,b,c,d,e,2023-02-30T00:00:00.000Z\r\n", "时间"},
  };
  for (const auto& c : cases) {
    auto r = ParseStarsCsv(c.bytes);
    EXPECT_FALSE(r) << c.name;
    EXPECT_NE(r.err.message().find(c.says), std::string::npos) << c.name << ": " << r.err.message();
  }
  // Blank lines and a missing final line break are fine.
  auto ok = ParseStarsCsv(header + "\r\na,b,c,d,e,1970-01-01T00:00:00.001Z");
  ASSERT_TRUE(ok) << ok.err.message();
  ASSERT_EQ(ok.value.size(), 1u);
  EXPECT_EQ(ok.value[0].time, 1);
}

TEST(ExchangeTest, FlashcardsHaveOneLinePerTextWithItsResultsBehind) {
  std::vector<Star> stars = {
      {0, "run", "bing", "跑", "", "", 3},
      {0, "a <b> & c", "bing", "x\ty", "", "", 2},
      {0, "run", "google", "奔跑\n运行", "", "", 1},
  };
  EXPECT_EQ(vesk::wordbook::StarsCards(stars),
            "#separator:tab\n#html:true\n"
            "run\t跑<br>奔跑<br>运行\n"
            "a &lt;b&gt; &amp; c\tx y\n");
  std::vector<HistoryEntry> history = {
      {1, "good", "", "", 5, {{"bing", "好"}, {"google", "好"}, {"deepl", "良好"}}},
      {2, "nothing came", "", "", 4, {}},
  };
  EXPECT_EQ(vesk::wordbook::HistoryCards(history),
            "#separator:tab\n#html:true\ngood\t好<br>良好\n");
  std::string csv = vesk::wordbook::HistoryCsv(history);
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
    auto added = book->ImportStars(parsed.value);
    ASSERT_TRUE(added) << added.err.message();
    EXPECT_EQ(added.value, static_cast<int64_t>(kAwkward.size()) - 1);
    EXPECT_EQ(book->ImportStars(parsed.value).value, 0);  // again: nothing new

    auto all = book->AllStars().value;
    ASSERT_EQ(all.size(), kAwkward.size() + 1);
    EXPECT_EQ(all[0].text, "'quoted");  // newest first, times kept
    EXPECT_EQ(all[0].time, 1800000000999);
    // Exported again, the book gives back what it took in.
    auto again = ParseStarsCsv(StarsCsv(all));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value.size(), all.size());
  }
  fs::remove_all(dir);
}

}  // namespace
