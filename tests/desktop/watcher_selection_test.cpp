// Translation by selection where the desktop reports each new selection itself
// (Wayland's PRIMARY): the rules without the mouse gesture, and the settling of a
// selection that is still being dragged.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "backend/watcher/loop.h"
#include "backend/watcher/selection.h"
#include "desktop/support/watcher_fakes.h"

namespace vesk::watcher {
namespace {

using testing::FakeDesktop;

struct Reader {
  std::optional<std::string> text = "picked words";
  int reads = 0;
  std::function<std::optional<std::string>()> Fn() {
    return [this] {
      ++reads;
      return text;
    };
  }
};

TEST(WatcherSelection, AppliesTheSwitchesAndTheAreaRuleBeforeReading) {
  struct Case {
    const char* what;
    bool listenSwitch, listenState;
    std::string area;
    soft::AppName app;
    std::optional<std::string> text;
    bool translated;
  } cases[] = {
      {"listening, another application", true, true, "global", {"zenity", "zenity"}, "picked words", true},
      {"the listen switch off", false, true, "global", {"zenity", "zenity"}, "picked words", false},
      {"selection translation off", true, false, "global", {"zenity", "zenity"}, "picked words", false},
      {"our own window", true, true, "global", {"vesk-translator", "vesk-translator", true}, "picked words", false},
      {"not on the white list", true, true, "whitelist", {"zenity", "zenity"}, "picked words", false},
      {"on the white list", true, true, "whitelist", {"google-chrome", "Google Chrome"}, "picked words", true},
      // A desktop that names no application: the white list cannot be honoured,
      // so the rule is the global one.
      {"application unknown, white list", true, true, "whitelist", {}, "picked words", true},
      {"nothing selected", true, true, "global", {"zenity", "zenity"}, "", false},
      {"the owner did not answer", true, true, "global", {"zenity", "zenity"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop d;
    d.listenSwitch = c.listenSwitch;
    d.doc.windowProperty->listenState = c.listenState;
    d.doc.common->hcArea = c.area;
    d.app = c.app;
    Watcher w(d.MakeDeps());
    Reader r;
    r.text = c.text;
    w.HandleSelection(r.Fn());
    if (c.translated) {
      ASSERT_EQ(d.translated.size(), 1u);
      EXPECT_EQ(d.translated[0].second, *c.text);
      EXPECT_EQ(d.shows, 1);
    } else {
      EXPECT_TRUE(d.translated.empty());
    }
    // The selection is read only when it would be translated: another program's
    // text is not taken while listening is off.
    if (!c.listenSwitch || !c.listenState) {
      EXPECT_EQ(r.reads, 0);
    }
  }
}

TEST(WatcherSelection, AnApplicationOffTheAllowListPausesListeningAndOneOnItResumes) {
  FakeDesktop d;
  d.doc.common->autoOpenClose = true;
  Watcher w(d.MakeDeps());
  Reader r;
  w.HandleSelection(r.Fn());
  EXPECT_TRUE(w.AutoPaused());
  ASSERT_EQ(d.emitted.size(), 1u);
  EXPECT_EQ(d.emitted[0].second[0]["listenState"], false);

  d.doc.windowProperty->listenState = false;
  d.app = {"google-chrome", "Google Chrome"};
  w.HandleSelection(r.Fn());
  EXPECT_FALSE(w.AutoPaused());
  ASSERT_EQ(d.emitted.size(), 2u);
  EXPECT_EQ(d.emitted[1].second[0]["listenState"], true);

  // An unknown application tells nothing about where the user is.
  d.app = {};
  w.HandleSelection(r.Fn());
  EXPECT_EQ(d.emitted.size(), 2u);
}

// A selection source whose reads and changes follow a script.
class ScriptedSource final : public SelectionSource {
 public:
  std::deque<std::optional<std::string>> reads;
  std::uint64_t changes = 1;
  // Read number n (from 1) makes the owner change before the next look.
  int changeAfterRead = 0;
  int readCount = 0;

  std::uint64_t Changes() override { return changes; }
  std::uint64_t Wait(std::uint64_t seen, std::stop_token) override { return seen; }
  std::optional<std::string> Read() override {
    ++readCount;
    if (readCount == changeAfterRead) ++changes;
    auto r = reads.front();
    if (reads.size() > 1) reads.pop_front();
    return r;
  }
};

TEST(WatcherSelection, SettlesOnTheTextOnceTwoReadsAgree) {
  struct Case {
    const char* what;
    std::deque<std::optional<std::string>> reads;
    int changeAfterRead;
    std::optional<std::string> settled;
    int reads_made;
  } cases[] = {
      {"made already", {"word", "word"}, 0, "word", 2},
      {"still growing under the drag", {"w", "wo", "wor", "word", "word"}, 0, "word", 5},
      {"a failed read", {std::nullopt}, 0, std::nullopt, 1},
      {"fails while settling", {"w", std::nullopt}, 0, std::nullopt, 2},
      {"another owner meanwhile", {"w", "wo", "wor"}, 2, std::nullopt, 2},
      // A drag held for ever is read as it is then.
      {"never still", {"a", "b", "a", "b", "a", "b", "a", "b", "a", "b", "a", "b"}, 0, "a", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSource s;
    s.reads = c.reads;
    s.changeAfterRead = c.changeAfterRead;
    // Every read comes a settle after the change or the read before.
    int slept = 0;
    auto got = SettledRead(s, s.Changes(), [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, kSettle);
      EXPECT_EQ(slept++, s.readCount);
    });
    EXPECT_EQ(got, c.settled);
    EXPECT_EQ(s.readCount, c.reads_made);
  }
}

TEST(WatcherSelection, FollowsChangesUntilStopped) {
  struct Counting final : SelectionSource {
    std::uint64_t Changes() override { return 0; }
    std::uint64_t Wait(std::uint64_t seen, std::stop_token stop) override {
      if (seen == 3) {
        // Nothing more comes: block until stopped.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        cv.wait(l, stop, [] { return false; });
        return seen;
      }
      return seen + 1;
    }
    std::optional<std::string> Read() override { return ""; }
  } source;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> seen;
  std::stop_source stop;
  std::thread t([&] {
    FollowSelection(source, stop.get_token(), [&](std::uint64_t n) {
      std::lock_guard lock(mu);
      seen.push_back(n);
      cv.notify_all();
    });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen.size() == 3; });
  }
  stop.request_stop();
  t.join();
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vesk::watcher
