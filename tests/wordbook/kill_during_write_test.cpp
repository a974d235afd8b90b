// A process killed at any moment while saving loses nothing it reported saved and
// leaves a whole, readable book.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "backend/services/wordbook/wordbook.h"

namespace {

namespace fs = std::filesystem;
using vesk::wordbook::WordBook;

std::string Text(int64_t g) { return "entry " + std::to_string(g); }
std::string Result(int64_t g) {
  return "结果 " + std::to_string(g) + std::string(g % 5 * 700, 'r');
}

// Saves stars from first on, reporting each saved one on fd; never returns.
[[noreturn]] void Writer(const std::string& path, int64_t first, int fd) {
  auto book = WordBook::Open(path);
  if (!book) _exit(2);
  if (book.value->SetHistory(true, 1000000)) _exit(2);  // no trimming under the count below
  for (int64_t g = first;; ++g) {
    auto id = book.value->AddStar({0, Text(g), "bing", Result(g), "", "", g});
    if (!id) _exit(3);
    if (!book.value->AddHistory({0, Text(g), "", "", g, {{"bing", Result(g)}}})) _exit(4);
    if (write(fd, &g, sizeof g) != sizeof g) _exit(5);
  }
}

TEST(WordBookKill, KilledMidWriteKeepsEverySavedStar) {
  std::string tmpl = (fs::temp_directory_path() / "vesk-wordbook-kill-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  fs::path dir = tmpl;
  std::string path = (dir / "wordbook.db").string();
  std::mt19937 rng(4242);
  int64_t saved = 0;  // the highest star a writer reported saved
  int64_t stars_before = 0, history_before = 0;

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Writer(path, saved + 1, fds[1]);
    }
    close(fds[1]);
    // Wait until the writer is saving, then kill it somewhere in a write.
    int64_t g = 0;
    ASSERT_EQ(read(fds[0], &g, sizeof g), static_cast<ssize_t>(sizeof g));
    saved = g;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited " << WEXITSTATUS(status);
    while (read(fds[0], &g, sizeof g) == static_cast<ssize_t>(sizeof g)) saved = g;
    close(fds[0]);

    std::string notice;
    auto book = WordBook::Open(path, &notice);
    ASSERT_TRUE(book) << book.err.message();
    ASSERT_EQ(notice, "");  // never taken for damaged
    auto page = book.value->Stars("", 0, 1);
    ASSERT_TRUE(page) << page.err.message();
    int64_t total = page.value.total;
    // Every reported star is there; at most the one in flight beyond it.
    ASSERT_GE(total, saved);
    ASSERT_LE(total, saved + 1);
    ASSERT_EQ(page.value.items.at(0).text, Text(total));
    ASSERT_EQ(page.value.items.at(0).result, Result(total));
    ASSERT_EQ(book.value->FindStar(Text(saved), Result(saved)).value > 0, saved > 0);
    saved = total;
    // Only the star in flight may lack its history entry.
    auto history = book.value->History("", 0, 1);
    ASSERT_TRUE(history) << history.err.message();
    ASSERT_GE(history.value.total, history_before + (total - stars_before) - 1);
    stars_before = total;
    history_before = history.value.total;
    book.value.reset();

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(raw);
  }
  EXPECT_GT(saved, 40);
  fs::remove_all(dir);
}

}  // namespace
