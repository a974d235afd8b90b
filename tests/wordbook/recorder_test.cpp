// The history recorder on a real book: answers of one text become one entry,
// written off the caller's thread.
#include "backend/services/wordbook/recorder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using vesk::Result;
using vesk::wordbook::Answered;
using vesk::wordbook::HistoryRecorder;
using vesk::wordbook::WordBook;

// Feeds answers to a HistoryRecorder and checks what reaches a WordBook stored in a fresh
// temporary folder. Record queues one answer, and All flushes the recorder before reading the
// history, so checks see finished writes. The recorder reaches the book through a callback, which
// lets one test swap in a callback that fails.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-recorder-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    auto opened = WordBook::Open((dir_ / "wordbook.db").string());
    ASSERT_TRUE(opened) << opened.err.message();
    book_ = std::move(opened.value);
  }
  // The order matters: the recorder's callback hands out book_.get(), so the recorder goes before
  // the book, and the book closes before its folder is deleted.
  void TearDown() override {
    recorder_.reset();
    book_.reset();
    fs::remove_all(dir_);
  }
  void Record(std::uint64_t round, const std::string& text, const std::string& engine,
              const std::string& result, const std::string& app = "") {
    recorder_->Record({round, text, "en→zh", app, engine, result});
  }
  vesk::wordbook::Page<vesk::wordbook::HistoryEntry> All() {
    recorder_->Flush();
    return book_->History("", 0, 100).value;
  }

  fs::path dir_;
  std::unique_ptr<WordBook> book_;
  // The callback reads book_ when it is called, not here, so the recorder can be built before
  // SetUp has opened the book.
  std::unique_ptr<HistoryRecorder> recorder_ =
      std::make_unique<HistoryRecorder>([this]() -> Result<WordBook*> { return book_.get(); });
};

TEST_F(RecorderTest, OneEntryPerTextWithEachEnginesAnswer) {
  Record(1, "good morning", "google", "早上好", "gedit");
  Record(1, "good morning", "bing", "早安", "gedit");
  Record(1, "good morning", "deepl", "", "gedit");  // nothing to keep
  // The same text again (a retry, a card opened later) adds to its entry.
  Record(2, "good morning", "deepl", "早上好呀");
  Record(3, "good night", "google", "晚安");
  auto page = All();
  ASSERT_EQ(page.total, 2);
  EXPECT_EQ(page.items[0].text, "good night");
  const auto& morning = page.items[1];
  // The second round passed no app, yet the entry keeps the one from its first answer.
  EXPECT_EQ(morning.app, "gedit");
  EXPECT_EQ(morning.direction, "en→zh");
  // Google and bing from round 1 plus deepl from round 2; the empty deepl answer left no row.
  ASSERT_EQ(morning.results.size(), 3u);
  EXPECT_EQ(morning.results[0].engine, "google");
  EXPECT_EQ(morning.results[1].result, "早安");
  EXPECT_EQ(morning.results[2].result, "早上好呀");
  // A late answer of an earlier round still finds its entry.
  Record(1, "good morning", "bing", "早安！");
  EXPECT_EQ(All().items[1].results[1].result, "早安！");
}

TEST_F(RecorderTest, ClearedEntriesStartAgainAndOffKeepsNothing) {
  Record(1, "word", "google", "词");
  // Flushes, so that the first answer is in the book before ClearHistory and cannot land after it.
  All();
  ASSERT_FALSE(book_->ClearHistory());
  Record(1, "word", "bing", "单词");  // its entry went: a new one
  auto page = All();
  ASSERT_EQ(page.total, 1);
  ASSERT_EQ(page.items[0].results.size(), 1u);
  EXPECT_EQ(page.items[0].results[0].engine, "bing");

  ASSERT_FALSE(book_->SetHistory(false, 1000));
  Record(2, "secret", "google", "秘密");
  Record(2, "secret", "bing", "机密");
  // The one entry is "word". The flush inside All also settles both answers while history is still
  // off.
  EXPECT_EQ(All().total, 1);
  ASSERT_FALSE(book_->SetHistory(true, 1000));
  Record(2, "secret", "deepl", "秘密的");  // its round began while off
  EXPECT_EQ(All().total, 1);
}

TEST_F(RecorderTest, KeepsTheNewestUpToTheLimit) {
  ASSERT_FALSE(book_->SetHistory(true, 3));
  for (int i = 1; i <= 5; ++i) Record(i, "text " + std::to_string(i), "google", "结果");
  auto page = All();
  // Five entries against a limit of 3: texts 1 and 2 are trimmed.
  ASSERT_EQ(page.total, 3);
  EXPECT_EQ(page.items[0].text, "text 5");
  EXPECT_EQ(page.items[2].text, "text 3");
}

TEST_F(RecorderTest, ABookThatCannotOpenDropsAnswersAndGoesOn) {
  int asked = 0;
  HistoryRecorder failing([&]() -> Result<WordBook*> {
    ++asked;
    return vesk::Error("单词本正被其他程序占用，请关闭占用它的程序后重试");
  });
  failing.Record({1, "a", "", "", "google", "甲"});
  failing.Record({2, "b", "", "", "google", "乙"});
  failing.Flush();
  // Asked once for each answer, so the first failure did not stop the second attempt.
  EXPECT_EQ(asked, 2);
}

}  // namespace
