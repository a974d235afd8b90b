// The word book on the compiled-in SQLite under Wine: saving, full-text search,
// reopening from the write-ahead log, a damaged file moved aside while Windows
// refuses to rename open files, and a book held by another connection.
#include "backend/services/wordbook/wordbook.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace vesk::wordbook {
namespace {

namespace fs = std::filesystem;

// Drives a word book backed by a real SQLite file, so that locking, renaming and reopening meet
// Windows' own rules on open files. The fixture gives each test an empty directory and one
// database path, and the tests open the book through OpenBook. Scope matters here: an inner block
// closes the first book before the same path is reopened or overwritten. One test brings in a
// second, raw SQLite connection to hold the write lock.
class WordBookWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "vesk-wordbook-win32";
    // The directory name is fixed, so leftovers of a run that died before TearDown are cleared
    // first; a missing path is no error here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / kFileName).string();
  }
  // Runs after the test body's locals are gone, so the books are closed by now; Windows would
  // refuse to delete an open database.
  void TearDown() override { fs::remove_all(dir_); }

  // ASSERT macros need a function returning void, so a failed open is recorded with EXPECT and the
  // test goes on with whatever value came back.
  std::unique_ptr<WordBook> OpenBook(std::string* notice = nullptr) {
    auto book = WordBook::Open(path_, notice);
    EXPECT_TRUE(book) << book.err.message();
    return std::move(book.value);
  }
  // The set drops order and repeats: "translation memory", starred from two engines, counts once.
  std::set<std::string> Found(WordBook& book, const std::string& query) {
    auto page = book.Stars(query, 0, 50);
    EXPECT_TRUE(page) << query << ": " << page.err.message();
    std::set<std::string> texts;
    for (const auto& s : page.value.items) texts.insert(s.text);
    return texts;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(WordBookWin32, StarsAndHistorySurviveReopenAndAreFoundByWords) {
  {
    auto book = OpenBook();
    ASSERT_TRUE(book->AddStar({0, "The weather is nice today", "bing", "今天天气很好", "en→zh",
                               "notepad.exe", 1700000000123}));
    ASSERT_TRUE(book->AddStar({0, "translation memory", "deepl", "翻译记忆", "", "", 2}));
    auto again = book->AddStar({0, "translation memory", "google", "翻译记忆", "", "", 3});
    ASSERT_TRUE(again) << again.err.message();
    auto entry = book->AddHistory({0, "good morning", "en→zh", "", 10, {{"bing", "早上好"}}});
    ASSERT_TRUE(entry) << entry.err.message();
    auto added = book->AddHistoryResult(entry.value, "google", "早安");
    ASSERT_TRUE(added) << added.err.message();
    EXPECT_TRUE(added.value);
    // Still open: the entries are in the write-ahead log, which the reopen reads.
    EXPECT_TRUE(fs::exists(path_ + "-wal"));
  }
  auto book = OpenBook();
  struct Case {
    const char* query;
    std::set<std::string> want;
  } cases[] = {
      {"", {"The weather is nice today", "translation memory"}},
      {"天气很好", {"The weather is nice today"}},  // through the trigram index
      {"天气", {"The weather is nice today"}},      // too short for trigrams: a scan
      {"WEATHER", {"The weather is nice today"}},
      {"记忆 memory", {"translation memory"}},
      {"zzz", {}},
  };
  // 记忆 stands in the result and memory in the text, so a query may take its words from different
  // fields of a star; WEATHER checks that case is ignored.
  for (const auto& c : cases) EXPECT_EQ(Found(*book, c.query), c.want) << c.query;
  auto star = book->Stars("nice", 0, 50);
  ASSERT_EQ(star.value.items.size(), 1u);
  EXPECT_EQ(star.value.items[0].app, "notepad.exe");
  // The value needs more than 32 bits, so a narrowed column or variable would show here.
  EXPECT_EQ(star.value.items[0].time, 1700000000123);

  // 早安 came in through AddHistoryResult, so this hit proves that results added later are searched
  // too.
  auto history = book->History("早安", 0, 50);
  ASSERT_TRUE(history) << history.err.message();
  ASSERT_EQ(history.value.total, 1);
  EXPECT_EQ(history.value.items[0].text, "good morning");
  EXPECT_EQ(history.value.items[0].results.size(), 2u);
}

TEST_F(WordBookWin32, DamagedFileIsMovedAsideAndANewBookStarted) {
  {
    auto book = OpenBook();
    ASSERT_TRUE(book->AddStar({0, "kept", "bing", "保留", "", "", 0}));
  }
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the reopen.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << std::string(10000, 'x');
  std::string notice;
  auto book = OpenBook(&notice);
  ASSERT_TRUE(book);
  std::vector<fs::path> broken;
  for (const auto& e : fs::directory_iterator(dir_)) {
    // Sidecar files may be moved along under the same prefix; they are left out so that one
    // damaged book counts as one.
    const std::string name = e.path().filename().string();
    if (name.starts_with("wordbook.db.broken-") && !name.ends_with("-wal") &&
        !name.ends_with("-shm"))
      broken.push_back(e.path());
  }
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_NE(notice.find(broken[0].filename().string()), std::string::npos) << notice;
  std::ifstream moved(broken[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), std::string(10000, 'x'));
  EXPECT_EQ(book->Stars("", 0, 50).value.total, 0);
  EXPECT_TRUE(book->AddStar({0, "new", "bing", "新", "", "", 0}));
}

TEST_F(WordBookWin32, HeldByAnotherConnectionIsAClearErrorNotAHang) {
  auto book = OpenBook();
  ASSERT_TRUE(book->AddStar({0, "before", "bing", "之前", "", "", 0}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, without a write of its own, so the next AddStar has to
  // fail.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto added = book->AddStar({0, "during", "bing", "期间", "", "", 0});
  EXPECT_FALSE(added);
  EXPECT_NE(added.err.message().find("占用"), std::string::npos) << added.err.message();
  // Reading still works while the lock is held, and the total of 1 shows that the failed star left
  // nothing behind.
  EXPECT_EQ(book->Stars("", 0, 50).value.total, 1);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(book->AddStar({0, "after", "bing", "之后", "", "", 0}));
}

}  // namespace
}  // namespace vesk::wordbook
