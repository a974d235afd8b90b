// The page's word book calls, through the method table with JSON arguments and
// answers, on a real book file.
#include "backend/wordbook_bridge.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives a test its own temporary directory, a bridge whose book lives there, and the method table
// the page would call through. The callbacks write into the fixture, so a test can check which
// notices were sent and what the chooser was asked.
class WordBookBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; the unique
    // name keeps parallel runs from sharing a book.
    std::string tmpl = (fs::temp_directory_path() / "vesk-wbbridge-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    // The identity wrapper registers the handlers as they are, so a call through the table runs
    // directly in the test.
    bridge_.AddTo(table_, [](shell::Handler h) { return h; });
  }
  // Runs before the members are destroyed, so the bridge still exists while its directory is
  // removed.
  void TearDown() override { fs::remove_all(dir_); }

  // The answer as JSON; a failed call fails the test unless fail is set.
  json Call(const std::string& method, const json& args, bool fail = false) {
    auto r = table_.at(method)(args);
    // An expected failure must come from the method's own checks: a message containing "argument"
    // would mean the JSON was rejected for its shape and the intended case was never reached.
    if (fail) {
      EXPECT_FALSE(r) << method << " answered " << r.value;
      EXPECT_EQ(r.err.message().find("argument"), std::string::npos) << "refused for its shape";
      return nullptr;
    }
    EXPECT_TRUE(r) << method << ": " << r.err.message();
    // EXPECT does not stop the test, so a failed call yields null here. A method with nothing to
    // return also yields null, which is why callers compare with nullptr; the EXPECT above tells
    // the two apart.
    return r ? json::parse(r.value) : json();
  }

  // Binary mode keeps byte order marks and line endings as written. A file that cannot be opened
  // reads as an empty string.
  std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  std::vector<std::string> notices_;
  // What the file chooser was asked, and what it answers.
  std::vector<std::tuple<std::string, std::string, bool>> asked_;
  // Stays empty until a test sets it, which is how the chooser reports a cancel.
  std::string chosen_;
  // Built before SetUp has filled dir_, so the directory is passed as a callback that reads it
  // when asked. The members the callbacks use are declared above and therefore outlive the bridge.
  WordBookBridge bridge_{[this] { return dir_.string(); },
                         [this](const std::string& n) { notices_.push_back(n); },
                         [this](const std::string& title, const std::string& name, bool save) {
                           asked_.emplace_back(title, name, save);
                           return chosen_;
                         }};
  // Declared after bridge_, so the handlers are destroyed before the bridge they were taken from.
  shell::MethodTable table_;
};

TEST_F(WordBookBridgeTest, StarFindUnstarAndUndo) {
  json card = {{"text", "nice weather"},
               {"engine", "bing"},
               {"result", "好天气"},
               {"direction", "en→zh"},
               {"app", "firefox"}};
  EXPECT_EQ(Call("FindStar", {"nice weather", "好天气"}), 0);
  // The explicit json::array keeps the card as the single element of an argument list; plain
  // braces around one json value can be taken as a copy of it.
  json id = Call("StarCard", json::array({card}));
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_GT(id.get<int64_t>(), 0);
  EXPECT_EQ(Call("FindStar", {"nice weather", "好天气"}), id);  // the card's star shows filled
  EXPECT_EQ(Call("StarCard", json::array({card})), id);         // no duplicate

  // The query occurs in the result, 好天气, and not in the English text, so this also proves that the
  // search covers results.
  json page = Call("ListStars", {"天气", 0, 20});
  ASSERT_EQ(page["total"], 1);
  json saved = page["items"][0];
  EXPECT_EQ(saved["text"], "nice weather");
  EXPECT_EQ(saved["engine"], "bing");
  EXPECT_EQ(saved["result"], "好天气");
  EXPECT_EQ(saved["direction"], "en→zh");
  EXPECT_EQ(saved["app"], "firefox");
  EXPECT_GT(saved["time"].get<int64_t>(), 0);

  EXPECT_EQ(Call("UnstarCard", json::array({id})), nullptr);
  EXPECT_EQ(Call("FindStar", {"nice weather", "好天气"}), 0);
  // Undo puts back the entry as it was, its time included.
  ASSERT_TRUE(Call("StarCard", json::array({saved})).is_number_integer());
  EXPECT_EQ(Call("ListStars", {"", 0, 20})["items"][0]["time"], saved["time"]);
  // Starring leaves the history alone, and an empty list still carries an items array rather than
  // null.
  EXPECT_EQ(Call("ListHistory", {"", 0, 20}), json({{"total", 0}, {"items", json::array()}}));
  EXPECT_EQ(Call("ClearHistory", json::array()), nullptr);
}

TEST_F(WordBookBridgeTest, BadCallsAndDamagedBook) {
  Call("StarCard", json::array({json{{"text", ""}, {"engine", "bing"}, {"result", "x"}}}), true);
  Call("StarCard", json::array({json{{"text", "only text"}}}), true);

  fs::path damaged = dir_ / "damaged";
  fs::create_directories(damaged);
  // The bytes lack the header SQLite expects. The temporary stream closes at the end of the
  // statement, so the file is complete before the bridge opens it.
  std::ofstream(damaged / "wordbook.db", std::ios::binary) << std::string(8192, '\x01');
  WordBookBridge fresh{[damaged] { return damaged.string(); },
                       [this](const std::string& n) { notices_.push_back(n); }};
  shell::MethodTable t;
  fresh.AddTo(t, [](shell::Handler h) { return h; });
  auto r = t.at("ListStars")(json{"", 0, 20});
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(json::parse(r.value)["total"], 0);
  // The damaged book gives a working empty list and exactly one notice, which names the broken
  // file.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("wordbook.db.broken-"), std::string::npos) << notices_[0];

  WordBookBridge nowhere{[] { return std::string(); }, nullptr};
  shell::MethodTable n;
  nowhere.AddTo(n, [](shell::Handler h) { return h; });
  EXPECT_FALSE(n.at("FindStar")(json{"a", "b"}));
}

TEST_F(WordBookBridgeTest, ExportAndImportThroughFilesOrTheChooser) {
  for (const char* text : {"apple", "banana, ripe"})
    Call("StarCard", json::array({json{{"text", text}, {"engine", "bing"}, {"result", "水果"}}}));
  fs::path csv = dir_ / "out.csv";
  json done = Call("ExportBook", {"stars", "csv", csv.string()});
  EXPECT_EQ(done, (json{{"path", csv.string()}, {"count", 2}}));
  std::string bytes = ReadAll(csv);
  // rfind with position 0 tests the prefix alone. The t after \xBF is not a hex digit, so the
  // escape ends there and the header follows the UTF-8 mark.
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFtext,engine,result", 0), 0u);
  // The comma inside the text forces quotes, or the row would gain a column.
  EXPECT_NE(bytes.find("\"banana, ripe\""), std::string::npos) << bytes;
  EXPECT_TRUE(asked_.empty());

  // Without a path the shell's chooser asks; cancelling writes nothing.
  EXPECT_EQ(Call("ExportBook", {"history", "cards", ""}), nullptr);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0],
            std::make_tuple(std::string("导出历史记录"), std::string("历史记录.txt"), true));
  chosen_ = (dir_ / "cards.txt").string();
  EXPECT_EQ(Call("ExportBook", {"stars", "cards", ""})["path"], chosen_);
  // The newest star comes first, so banana precedes apple; with tabs as separators its comma needs
  // no quotes.
  EXPECT_EQ(ReadAll(chosen_), "#separator:tab\n#html:true\nbanana, ripe\t水果\napple\t水果\n");

  // Another book takes the file in; taking it again adds nothing.
  fs::path other = dir_ / "other";
  fs::create_directories(other);
  WordBookBridge second{[other] { return other.string(); }, nullptr,
                        [csv](const std::string&, const std::string&, bool save) {
                          // Answers only when asked for a file to open, so an import that asked
                          // for a save location would get a cancel.
                          return save ? std::string() : csv.string();
                        }};
  shell::MethodTable t;
  second.AddTo(t, [](shell::Handler h) { return h; });
  auto first = t.at("ImportBook")(json{""});
  ASSERT_TRUE(first) << first.err.message();
  EXPECT_EQ(json::parse(first.value), (json{{"added", 2}, {"skipped", 0}}));
  EXPECT_EQ(json::parse(t.at("ImportBook")(json{csv.string()}).value),
            (json{{"added", 0}, {"skipped", 2}}));
  EXPECT_EQ(json::parse(t.at("ListStars")(json{"banana", 0, 20}).value)["total"], 1);

  // chosen_ still names the cards file exported above.
  auto refused = table_.at("ImportBook")(json{chosen_});  // a flashcard file is not ours
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.err.message().find("不是本程序"), std::string::npos) << refused.err.message();
  EXPECT_FALSE(table_.at("ImportBook")(json{(dir_ / "missing.csv").string()}));
  EXPECT_FALSE(table_.at("ExportBook")(json{"everything", "csv", csv.string()}));
}

TEST_F(WordBookBridgeTest, HistoryFollowsTheSettingsAndDeletesBySelection) {
  bridge_.SetHistory(true, 2);
  for (std::uint64_t round = 1; round <= 3; ++round)
    bridge_.Record({round, "text " + std::to_string(round), "en→zh", "", "bing", "结果"});
  // Recorded answers may still be waiting to be written, so flush before reading the list.
  bridge_.FlushHistory();
  json page = Call("ListHistory", {"", 0, 20});
  // Three rounds against a limit of 2 drop the oldest, leaving "text 3" and then "text 2".
  ASSERT_EQ(page["total"], 2);
  EXPECT_EQ(page["items"][0]["text"], "text 3");
  json removed = page["items"][1];
  // The inner array is the one argument, a list of ids; the outer one is the argument list.
  EXPECT_EQ(Call("RemoveHistory", json::array({json::array({removed["id"]})})), nullptr);
  EXPECT_EQ(Call("ListHistory", {"", 0, 20})["total"], 1);
  // Undo: the entry comes back as it was, with its time.
  EXPECT_FALSE(table_.at("RestoreHistory")(json::array({json::array({removed, "not an entry"})})));
  // An empty object is passed over and not counted, so the answer is 1, whereas the string above
  // made the whole call fail.
  EXPECT_EQ(Call("RestoreHistory", json::array({json::array({removed, json::object()})})), 1);
  json back = Call("ListHistory", {removed["text"], 0, 20});
  ASSERT_EQ(back["total"], 1);
  // The id is not compared, and the removal below uses the one just listed rather than the old
  // one.
  for (const char* key : {"text", "direction", "app", "time", "results"})
    EXPECT_EQ(back["items"][0][key], removed[key]) << key;
  EXPECT_EQ(Call("RemoveHistory", json::array({json::array({back["items"][0]["id"]})})), nullptr);

  bridge_.SetHistory(false, 2);
  bridge_.Record({4, "private", "", "", "bing", "私密"});
  bridge_.FlushHistory();
  // What remains is "text 3": switching history off keeps existing entries and drops new ones.
  EXPECT_EQ(Call("ListHistory", {"", 0, 20})["total"], 1);

  json a = Call("StarCard", json::array({json{{"text", "a"}, {"engine", "x"}, {"result", "甲"}}}));
  json b = Call("StarCard", json::array({json{{"text", "b"}, {"engine", "x"}, {"result", "乙"}}}));
  Call("StarCard", json::array({json{{"text", "c"}, {"engine", "x"}, {"result", "丙"}}}));
  EXPECT_EQ(Call("RemoveStars", json::array({json::array({a, b})})), nullptr);
  EXPECT_EQ(Call("ListStars", {"", 0, 20})["items"][0]["text"], "c");
  EXPECT_EQ(Call("ListStars", {"", 0, 20})["total"], 1);
  // Ids must be numbers; the string "1" is refused.
  EXPECT_FALSE(table_.at("RemoveStars")(json::array({json::array({"1"})})));
}

// A worker hands its answer over at once, even while another call is opening the book.
TEST_F(WordBookBridgeTest, RecordingNeverWaitsForABookBeingOpened) {
  std::promise<void> entered, recorded;
  std::shared_future<void> released = recorded.get_future().share();
  // If Record waited for the opening, the two threads would wait on each other; the 30 second
  // limit turns that deadlock into a failed expectation.
  std::atomic<bool> gaveUp{false};
  std::once_flag once;
  WordBookBridge slow{
      [&] {
        // The directory may be asked for more than once, and setting a promise twice throws.
        std::call_once(once, [&] {
          entered.set_value();
          // Held here, inside the opening, until the answer is handed over.
          if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            gaveUp = true;
        });
        return dir_.string();
      },
      nullptr};
  shell::MethodTable t;
  slow.AddTo(t);
  std::thread opener([&] { (void)t.at("ListStars")(json{"", 0, 20}); });
  // Makes sure the opening is under way before Record is called.
  entered.get_future().wait();
  slow.Record({1, "handed over", "", "", "bing", "交出"});
  recorded.set_value();
  opener.join();
  EXPECT_FALSE(gaveUp) << "the answer waited for the opening";
  slow.FlushHistory();
  // The answer handed over during the opening was kept, not lost.
  EXPECT_EQ(json::parse(t.at("ListHistory")(json{"", 0, 20}).value)["total"], 1);
}

// Another program holding the file: each call fails with the message the page
// shows, and works again once the file is free.
TEST_F(WordBookBridgeTest, ABookLockedByAnotherProgramIsAClearError) {
  json card = {{"text", "word"}, {"engine", "bing"}, {"result", "词"}};
  // Creates the book file first, so the second connection locks an existing database.
  Call("StarCard", json::array({card}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "wordbook.db").c_str(), &other), SQLITE_OK);
  // An exclusive transaction keeps the bridge from writing until the COMMIT below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const char* method : {"StarCard", "ImportBook"}) {
    json args = method == std::string("StarCard") ? json::array({card}) : json{""};
    if (method == std::string("ImportBook")) {
      chosen_ = (dir_ / "in.csv").string();
      std::ofstream(chosen_) << "text,engine,result,direction,app,time\r\n"
                                "w,bing,词,,,2024-01-01T00:00:00.000Z\r\n";
    }
    auto r = table_.at(method)(args);
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.err.message(), "单词本正被其他程序占用，请关闭占用它的程序后重试") << method;
  }
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // One row added and none skipped shows that the failed import left nothing behind.
  EXPECT_EQ(Call("ImportBook", {chosen_}), (json{{"added", 1}, {"skipped", 0}}));
}

}  // namespace
}  // namespace vesk
