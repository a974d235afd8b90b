// The word book against real SQLite files in a temporary folder.
#include "backend/services/wordbook/wordbook.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using vesk::wordbook::HistoryEntry;
using vesk::wordbook::Star;
using vesk::wordbook::WordBook;

// Drives WordBook through its public calls on a real file, with a new temporary folder for each
// test. OpenBook opens path_ the way a program would, while Raw opens a plain SQLite connection to
// the same path to lay down old or foreign contents, inspect the result or hold locks. ReadAll and
// WriteAll work on the bytes underneath, and Broken lists the files a failed open has moved aside.
// Tests that look at or damage a saved file close the book first.
class WordBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-wordbook-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    path_ = (dir_ / "wordbook.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Uses EXPECT because ASSERT works only in functions returning void. A failed open is therefore
  // reported here, but the test goes on with whatever pointer came back.
  std::unique_ptr<WordBook> OpenBook(std::string* notice = nullptr) {
    auto book = WordBook::Open(path_, notice);
    EXPECT_TRUE(book) << book.err.message();
    return std::move(book.value);
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // wordbook.db and wordbook.db-wal are not counted.
  std::vector<fs::path> Broken() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("wordbook.db.broken-", 0) == 0)
        out.push_back(e.path());
    return out;
  }
  std::string ReadAll(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteAll(const fs::path& p, const std::string& bytes) const {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next step opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A second program's connection to the same file.
  sqlite3* Raw() const {
    // The caller must close the connection. SQLite creates a missing file, which is how some tests
    // put contents in place before the book is first opened.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    return db;
  }

  fs::path dir_;
  std::string path_;
};

// A set forgets order and folds duplicates, so callers that care about either must check the total
// or the items as well.
std::set<std::string> Texts(const std::vector<Star>& v) {
  std::set<std::string> s;
  for (const auto& x : v) s.insert(x.text);
  return s;
}

TEST_F(WordBookTest, StarIsSavedWholeAcrossReopenAndRemoved) {
  // The fields run id, text, engine, result, direction, app, time. The id of 0 is a placeholder,
  // as the book assigns the real one. The time does not fit in 32 bits, so narrowing it anywhere
  // would show in the comparison below.
  Star s{0, "The weather is nice", "bing", "天气很好", "en→zh", "firefox", 1700000000123};
  int64_t id;
  {
    // The inner scope closes this book, so the second OpenBook has to read the star back from
    // disk.
    auto book = OpenBook();
    auto added = book->AddStar(s);
    ASSERT_TRUE(added) << added.err.message();
    id = added.value;
    // Owner-only, the log included, while the book is open.
    for (const char* f : {"wordbook.db", "wordbook.db-wal"}) {
      // The keyword struct is needed because stat is also the name of the function called on the
      // next line.
      struct stat st {};
      ASSERT_EQ(stat((dir_ / f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
  }
  auto book = OpenBook();
  auto page = book->Stars("", 0, 50);
  ASSERT_TRUE(page) << page.err.message();
  ASSERT_EQ(page.value.total, 1);
  const Star& got = page.value.items.at(0);
  EXPECT_EQ(got.id, id);
  EXPECT_EQ(got.text, s.text);
  EXPECT_EQ(got.engine, s.engine);
  EXPECT_EQ(got.result, s.result);
  EXPECT_EQ(got.direction, s.direction);
  EXPECT_EQ(got.app, s.app);
  EXPECT_EQ(got.time, s.time);
  EXPECT_EQ(book->FindStar(s.text, s.result).value, id);

  // The call returns an error that tests true when something failed, hence ASSERT_FALSE for
  // success.
  ASSERT_FALSE(book->RemoveStar(id));
  // An id of 0 means no such star.
  EXPECT_EQ(book->FindStar(s.text, s.result).value, 0);
  EXPECT_EQ(book->Stars("", 0, 50).value.total, 0);
  EXPECT_EQ(book->Stars("天气", 0, 50).value.total, 0);  // gone from the index too
}

// A star is identified by its exact text and result. Engine, direction, app and time do not count,
// but letter case and a trailing space do.
TEST_F(WordBookTest, SameTextAndResultIsOneStar) {
  auto book = OpenBook();
  int64_t first = book->AddStar({0, "apple", "bing", "苹果", "", "", 100}).value;
  ASSERT_GT(first, 0);
  struct Case {
    Star star;
    bool same;
  } cases[] = {
      {{0, "apple", "google", "苹果", "", "", 200}, true},  // another engine, same answer
      {{0, "apple", "bing", "苹果", "zh→en", "", 300}, true},
      {{0, "apple", "deepl", "苹果公司", "", "", 400}, false},
      {{0, "Apple", "bing", "苹果", "", "", 500}, false},
      {{0, "apple ", "bing", "苹果", "", "", 600}, false},
  };
  // Holds the ids given out so far. An insert that reports false means a star that should be new
  // was given an existing id.
  std::set<int64_t> ids{first};
  for (const auto& c : cases) {
    auto id = book->AddStar(c.star);
    ASSERT_TRUE(id) << id.err.message();
    if (c.same)
      EXPECT_EQ(id.value, first) << c.star.text << "/" << c.star.engine;
    else
      EXPECT_TRUE(ids.insert(id.value).second) << c.star.text << "/" << c.star.result;
  }
  auto page = book->Stars("", 0, 50).value;
  // The first star plus the three cases marked as different; the two repeats added nothing.
  EXPECT_EQ(page.total, 4);
  // The first save stands: its engine and time.
  EXPECT_EQ(page.items.back().engine, "bing");
  // The list is newest first, so the last item is the first save. The repeats at times 200 and 300
  // did not move it.
  EXPECT_EQ(page.items.back().time, 100);
  EXPECT_EQ(page.items.front().text, "apple ");  // newest first
  // A star without text is refused, even when it has a result.
  EXPECT_TRUE(book->AddStar({0, "", "bing", "空", "", "", 0}).err);
}

TEST_F(WordBookTest, SearchFindsChineseAndEnglishInTextAndResult) {
  auto book = OpenBook();
  // The times 1 to 5 fix the newest-first order that the paging check at the end relies on.
  const Star stars[] = {
      {0, "The weather is nice today", "bing", "今天天气很好", "", "", 1},
      {0, "hello world", "bing", "你好，世界", "", "", 2},
      {0, "translation memory", "deepl", "翻译记忆", "", "", 3},
      {0, "100% sure", "bing", "百分之百确定", "", "", 4},
      {0, "snake_case", "bing", "蛇形命名", "", "", 5},
  };
  for (const auto& s : stars) ASSERT_TRUE(book->AddStar(s));
  struct Case {
    std::string query;
    std::set<std::string> want;
  } cases[] = {
      {"",
       {"The weather is nice today", "hello world", "translation memory", "100% sure",
        "snake_case"}},
      {"天气", {"The weather is nice today"}},      // two characters: no trigram
      {"天气很好", {"The weather is nice today"}},  // through the index
      {"WEATHER", {"The weather is nice today"}},   // case does not matter
      {"ory", {"translation memory"}},              // inside a word
      {"记忆", {"translation memory"}},
      {"hello 世界", {"hello world"}},   // every word must match
      {"hello　世界", {"hello world"}},  // ideographic space
      {"hello 天气", {}},
      {"%", {"100% sure"}},  // wildcards are plain characters
      {"_", {"snake_case"}},
      {"\"quoted\" OR x", {}},  // query syntax is not interpreted
      {"zzz", {}},
      {std::string("hello\0world", 11), {"hello world"}},  // a NUL parts words
  };
  for (const auto& c : cases) {
    auto page = book->Stars(c.query, 0, 50);
    ASSERT_TRUE(page) << c.query << ": " << page.err.message();
    EXPECT_EQ(Texts(page.value.items), c.want) << c.query;
    // The total is compared separately because the set would hide a star returned twice.
    EXPECT_EQ(page.value.total, static_cast<int64_t>(c.want.size())) << c.query;
  }
  // Pages: newest first, total over all pages.
  auto p = book->Stars("", 1, 2).value;
  // Skipping 1 and taking 2 from times 5, 4, 3, 2, 1 gives the stars of times 4 and 3, while the
  // total still counts all five.
  EXPECT_EQ(p.total, 5);
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].text, "100% sure");
  EXPECT_EQ(p.items[1].text, "translation memory");
}

TEST_F(WordBookTest, HistorySearchesEveryEnginesResult) {
  auto book = OpenBook();
  auto id = book->AddHistory({0, "good morning", "en→zh", "", 10, {{"bing", "早上好"}}});
  ASSERT_TRUE(id) << id.err.message();
  // The value is true when the entry was still there to take the answer, so this checks more than
  // the absence of an error.
  ASSERT_TRUE(book->AddHistoryResult(id.value, "deepl", "早安，朋友们").value);
  ASSERT_TRUE(book->AddHistory({0, "good night", "en→zh", "", 20, {{"bing", "晚安"}}}));
  struct Case {
    const char* query;
    std::vector<std::string> want;  // newest first
  } cases[] = {
      {"good", {"good night", "good morning"}},
      {"早安", {"good morning"}},        // second engine, short word
      {"早安，朋友", {"good morning"}},  // second engine, through the index
      {"早上好", {"good morning"}},
      {"MORNING", {"good morning"}},
      {"晚安 早安", {}},
  };
  // The last case wants nothing: both words occur, but in different entries, and all words must
  // match within one.
  for (const auto& c : cases) {
    auto page = book->History(c.query, 0, 50);
    ASSERT_TRUE(page) << c.query << ": " << page.err.message();
    std::vector<std::string> got;
    for (const auto& h : page.value.items) got.push_back(h.text);
    // Comparing vectors checks the order too, so "good" must list the entry of time 20 before the
    // one of time 10.
    EXPECT_EQ(got, c.want) << c.query;
  }
  auto h = book->History("morning", 0, 50).value.items.at(0);
  ASSERT_EQ(h.results.size(), 2u);
  EXPECT_EQ(h.results[1].engine, "deepl");
  EXPECT_EQ(h.results[1].result, "早安，朋友们");
  EXPECT_EQ(h.direction, "en→zh");
  // An answer arriving again replaces the engine's earlier one.
  ASSERT_TRUE(book->AddHistoryResult(id.value, "deepl", "早安").value);
  // The replaced answer can no longer be found, so the search data follows the replacement and not
  // just the stored row.
  EXPECT_EQ(book->History("朋友们", 0, 50).value.total, 0);
}

TEST_F(WordBookTest, HistoryKeepsTheNewestUpToTheLimitAndStopsWhenOff) {
  auto book = OpenBook();
  ASSERT_FALSE(book->SetHistory(true, 3));
  int64_t oldest = 0;
  for (int i = 1; i <= 5; ++i) {
    auto id = book->AddHistory(
        {0, "text " + std::to_string(i), "", "", 1000 + i, {{"bing", "结果" + std::to_string(i)}}});
    ASSERT_TRUE(id) << id.err.message();
    // The first entry is trimmed when the fourth arrives; its id is kept to send it a late answer
    // below.
    if (i == 1) oldest = id.value;
  }
  auto page = book->History("", 0, 50).value;
  ASSERT_EQ(page.total, 3);
  EXPECT_EQ(page.items[0].text, "text 5");
  EXPECT_EQ(page.items[2].text, "text 3");
  EXPECT_EQ(book->History("结果1", 0, 50).value.total, 0);  // its answers went with it
  // A late answer for a trimmed entry is dropped quietly.
  auto late = book->AddHistoryResult(oldest, "deepl", "迟到");
  ASSERT_TRUE(late) << late.err.message();
  // False without an error tells the caller that the entry is gone, which is an ordinary outcome
  // and not a failure.
  EXPECT_FALSE(late.value);
  EXPECT_EQ(book->History("迟到", 0, 50).value.total, 0);

  ASSERT_FALSE(book->SetHistory(true, 2));  // a lower limit trims at once
  EXPECT_EQ(book->History("", 0, 50).value.total, 2);

  ASSERT_FALSE(book->SetHistory(false, 2));
  auto off = book->AddHistory({0, "not kept", "", "", 9999, {}});
  ASSERT_TRUE(off);
  // With history off, adding succeeds but saves nothing, and the id of 0 says so.
  EXPECT_EQ(off.value, 0);
  EXPECT_EQ(book->History("", 0, 50).value.total, 2);  // switching off keeps what is there
  ASSERT_FALSE(book->ClearHistory());
  EXPECT_EQ(book->History("", 0, 50).value.total, 0);
  // A limit of 0 is refused; turning history off is done with the flag.
  EXPECT_TRUE(book->SetHistory(true, 0));
}

TEST_F(WordBookTest, DefaultHistoryLimitIsAThousand) {
  auto book = OpenBook();
  // Adds t0 to t1004, which is 1005 entries, so the five oldest must go.
  for (int i = 0; i < vesk::wordbook::kDefaultHistoryLimit + 5; ++i)
    ASSERT_TRUE(book->AddHistory({0, "t" + std::to_string(i), "", "", i + 1, {}}));
  auto page = book->History("", 0, 1).value;
  // Written as a number and not as the constant, so that changing the default makes this test
  // fail.
  EXPECT_EQ(page.total, 1000);
  EXPECT_EQ(page.items.at(0).text, "t1004");
}

// The first released schema, as its files exist on users' disks.
const char* const kSchemaV1 = R"sql(
CREATE TABLE stars(id INTEGER PRIMARY KEY, text TEXT NOT NULL, engine TEXT NOT NULL,
  result TEXT NOT NULL, direction TEXT NOT NULL DEFAULT '', app TEXT NOT NULL DEFAULT '',
  time INTEGER NOT NULL, UNIQUE(text, result));
CREATE INDEX stars_time ON stars(time, id);
CREATE TABLE history(id INTEGER PRIMARY KEY, text TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT '', app TEXT NOT NULL DEFAULT '', time INTEGER NOT NULL);
CREATE INDEX history_time ON history(time, id);
CREATE TABLE history_results(history_id INTEGER NOT NULL REFERENCES history(id) ON DELETE CASCADE,
  engine TEXT NOT NULL, result TEXT NOT NULL, PRIMARY KEY(history_id, engine));
PRAGMA application_id=1449875266;
PRAGMA user_version=1;
INSERT INTO stars VALUES(7, 'old friend', 'bing', '老朋友', 'en→zh', 'mail', 50);
INSERT INTO history VALUES(3, 'rainy season', 'en→zh', '', 60);
INSERT INTO history_results VALUES(3, 'bing', '雨季');
)sql";

TEST_F(WordBookTest, FirstSchemaIsMigratedWithItsEntries) {
  // Opening the raw connection first creates the file, so the book finds an existing version 1
  // database and must upgrade it.
  sqlite3* raw = Raw();
  ASSERT_EQ(sqlite3_exec(raw, kSchemaV1, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  std::string notice;
  auto book = OpenBook(&notice);
  EXPECT_EQ(notice, "");
  EXPECT_TRUE(Broken().empty());
  // The old schema has no search index, so these finds show that migrated rows can be searched, by
  // longer words as well as by one of two characters.
  for (const char* q : {"老朋友", "friend", "朋友"}) {
    auto page = book->Stars(q, 0, 50);
    ASSERT_TRUE(page) << page.err.message();
    ASSERT_EQ(page.value.total, 1) << q;
    // The row keeps its id through the migration, so ids held from before still point to the same
    // star.
    EXPECT_EQ(page.value.items[0].id, 7);
    EXPECT_EQ(page.value.items[0].app, "mail");
  }
  EXPECT_EQ(book->History("雨季", 0, 50).value.total, 1);
  EXPECT_EQ(book->History("rainy", 0, 50).value.total, 1);
  // The same text and result from another engine gives back 7, so the rule of one star per pair
  // also covers migrated rows.
  EXPECT_EQ(book->AddStar({0, "old friend", "deepl", "老朋友", "", "", 0}).value, 7);
  book.reset();

  raw = Raw();
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The new version is stored in the file, so the next open does not see version 1 again.
  EXPECT_EQ(sqlite3_column_int(st, 0), vesk::wordbook::kSchemaVersion);
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

TEST_F(WordBookTest, DamagedOrForeignFileIsMovedAsideAndANewBookStarted) {
  // A real book with an entry, to be damaged below.
  auto real_book = [&] {
    // The book closes when the lambda returns. As the last connection, it folds its log back into
    // the main file, so the damage is done to a complete database.
    auto book = OpenBook();
    ASSERT_TRUE(book->AddStar({0, "kept", "bing", "保留", "", "", 0}));
  };
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"not a database", [&] { WriteAll(path_, std::string(10000, 'x')); }},
      {"another program's database",
       [&] {
         sqlite3* raw = Raw();
         // This is a valid SQLite file, so it has to be recognised as foreign by its contents and
         // not by a read error.
         sqlite3_exec(raw, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('theirs')",
                      nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       }},
      {"overwritten page",
       [&] {
         real_book();
         std::string bytes = ReadAll(path_);
         // The next line fills bytes 4096 to 8191, so the file must reach past them. The first
         // 4096 bytes stay intact, header included, which puts the damage where reading the header
         // alone would miss it.
         ASSERT_GT(bytes.size(), 8192u);
         std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\xAA');
         WriteAll(path_, bytes);
       }},
      {"truncated header",
       [&] {
         real_book();
         // An SQLite header is 100 bytes long, so 50 bytes cut it in half.
         WriteAll(path_, ReadAll(path_).substr(0, 50));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder; otherwise files moved aside by the case before would
    // be counted in Broken.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make();
    // Taken before the open, which moves the file away and puts a new book in its place.
    std::string before = ReadAll(path_);

    std::string notice;
    auto book = OpenBook(&notice);
    ASSERT_TRUE(book);
    auto broken = Broken();
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(ReadAll(broken[0]), before);  // kept byte for byte for the user
    // The notice names the moved file, so the user can find it.
    EXPECT_NE(notice.find(broken[0].filename().string()), std::string::npos) << notice;
    EXPECT_EQ(book->Stars("", 0, 50).value.total, 0);
    EXPECT_TRUE(book->AddStar({0, "new", "bing", "新", "", "", 0}));
  }
}

TEST_F(WordBookTest, NewerSchemaIsRefusedAndLeftInPlace) {
  sqlite3* raw = Raw();
  ASSERT_EQ(sqlite3_exec(raw, kSchemaV1, nullptr, nullptr, nullptr), SQLITE_OK);
  // The file is still a genuine book by its tables and application id; only the version is ahead.
  // That separates this case from a foreign file, which would be moved aside.
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto book = WordBook::Open(path_);
  EXPECT_FALSE(book);
  EXPECT_NE(book.err.message().find("更新版本"), std::string::npos) << book.err.message();
  // Moving it aside would hide good entries from the newer program that wrote them.
  EXPECT_TRUE(Broken().empty());
}

// A pipe where the book should be: an error at once, and the pipe left alone.
TEST_F(WordBookTest, SearchWithThousandsOfWordsIsAClearRefusal) {
  auto book = OpenBook();
  ASSERT_TRUE(book->AddStar({0, "a b", "bing", "甲乙", "", "", 1}));
  std::string many;
  // Builds 3000 different words, "w0 w1 w2" and so on, each of which would be a condition of its
  // own because every word must match.
  for (int i = 0; i < 3000; ++i) many += "w" + std::to_string(i) + " ";
  // Despite its name, page holds the error of each search, so true means the search was refused.
  for (auto page : {book->Stars(many, 0, 10).err, book->History(many, 0, 10).err}) {
    ASSERT_TRUE(page);
    EXPECT_NE(page.message().find("搜索词太多"), std::string::npos) << page.message();
  }
}

// A link in the book's place points at someone else's file: refused before
// anything is done to it (its mode least of all).
TEST_F(WordBookTest, ALinkInThePlaceOfTheFileIsRefusedUntouched) {
  const fs::path target = dir_ / "elsewhere.db";
  WriteAll(target, "another program's file");
  // The mode is set outright so that it does not depend on the umask. It differs from the 0600 the
  // book gives its own files, so a change made through the link would show.
  fs::permissions(target, fs::perms(0644), fs::perm_options::replace);
  fs::create_symlink(target, path_);
  auto book = WordBook::Open(path_);
  ASSERT_FALSE(book);
  EXPECT_NE(book.err.message().find("symbolic link"), std::string::npos) << book.err.message();
  // This looks at the target itself, while the is_symlink check below looks at the link without
  // following it.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(ReadAll(target), "another program's file");
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_TRUE(Broken().empty());
}

TEST_F(WordBookTest, APipeInThePlaceOfTheFileIsAnErrorNotAHang) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a pipe can wait forever for its other end, so the open runs on its own thread and the
  // test waits at most five seconds.
  auto opening = std::async(std::launch::async, [&] { return WordBook::Open(path_); });
  if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stuck open go (a reader arrives), so the test can end.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // A future from std::async waits in its destructor for the task to end, so the open has to
    // finish before FAIL can leave the test.
    opening.wait();
    if (fd >= 0) ::close(fd);
    FAIL() << "opening blocked on the pipe";
  }
  auto book = opening.get();
  EXPECT_FALSE(book);
  struct stat st {};
  // lstat is used so that the path itself is examined: it must still be the pipe, neither moved
  // aside nor replaced by a new book.
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WordBookTest, LockedByAnotherProgramIsAClearErrorNotAHang) {
  auto book = OpenBook();
  ASSERT_TRUE(book->AddStar({0, "before", "bing", "之前", "", "", 0}));
  sqlite3* other = Raw();
  // BEGIN IMMEDIATE takes the write lock at once, without a write. With a write-ahead log, readers
  // are not held up by it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto added = book->AddStar({0, "during", "bing", "期间", "", "", 0});
  EXPECT_FALSE(added);
  EXPECT_NE(added.err.message().find("占用"), std::string::npos) << added.err.message();
  // The one star is "before"; the refused "during" left nothing behind.
  EXPECT_EQ(book->Stars("", 0, 50).value.total, 1);  // reading still works

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_TRUE(book->AddStar({0, "after", "bing", "之后", "", "", 0}));
  // Our own connection has to go first, or the other program could not get the file to itself.
  book.reset();

  // Held exclusively while we start: an error, and the file is not taken for damaged.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // In exclusive locking mode other connections cannot even read, so the open fails early. It must
  // report a busy file and not mistake the failed read for damage.
  auto locked = WordBook::Open(path_);
  EXPECT_FALSE(locked);
  EXPECT_NE(locked.err.message().find("占用"), std::string::npos) << locked.err.message();
  EXPECT_TRUE(Broken().empty());
  // Closing the connection ends its transaction and releases the lock, so the book can be opened
  // again.
  sqlite3_close(other);
  // The two stars are "before" and "after", so neither the refused save nor the refused open
  // changed the file.
  EXPECT_EQ(OpenBook()->Stars("", 0, 50).value.total, 2);
}

}  // namespace
