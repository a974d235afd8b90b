// The left-button poller: what it makes of key-state words, and its pacing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/utils/mouse/mouse.h"
#include "desktop/support/watcher_fakes.h"

namespace vesk::mouse {
namespace {

using vesk::watcher::testing::ScriptedKeyState;
using namespace std::chrono_literals;

TEST(Sampler, ReportsEveryChangeOfTheWholeWord) {
  // Down words are negative; the low bit flips on each press.
  struct Case {
    std::int16_t word;
    std::optional<bool> down;  // none: no event
  };
  const Case cases[] = {
      {0, std::nullopt},     // the start value is 0: nothing
      {-127, true},          // pressed (toggle now 1)
      {-127, std::nullopt},  // held
      {1, false},            // released
      {0, false},            // a whole click between two samples: only the toggle moved
      {-128, true},          // pressed again
      {0, false},            // released
      {0, std::nullopt},
  };
  std::deque<std::int16_t> words;
  for (const Case& c : cases) words.push_back(c.word);
  ScriptedKeyState source(words);
  Sampler sampler(source);
  for (const Case& c : cases) {
    const auto event = sampler.Sample();
    ASSERT_EQ(event.has_value(), c.down.has_value()) << "word " << c.word;
    if (event) {
      EXPECT_EQ(event->Key, "left");
      EXPECT_EQ(event->Down, *c.down) << "word " << c.word;
    }
  }
}

TEST(RunListener, WaitsTheIntervalBeforeEverySampleAndQueuesInOrder) {
  ScriptedKeyState source({0, -127, -127, 1, 1, 0});
  Queue queue(kQueueCapacity);
  std::vector<std::chrono::milliseconds> waits;
  RunListener(
      queue, source, [&](std::chrono::milliseconds d) { waits.push_back(d); },
      [&] { return waits.size() > 6; });
  EXPECT_EQ(source.reads, 6);
  ASSERT_EQ(waits.size(), 7u);
  for (auto w : waits) EXPECT_EQ(w, 100ms);
  std::vector<State> got;
  while (queue.Size()) got.push_back(*queue.Take());
  EXPECT_EQ(got, (std::vector<State>{{"left", true}, {"left", false}, {"left", false}}));
}

// Nothing listening (selection translation and the automatic pause both off):
// the source is not read at all; on resuming, the state found then is the
// starting point, not an event.
TEST(RunListener, ReadsNothingWhileUnwantedAndResumesFromTheStateThen) {
  // Read while wanted: up, down; paused for three waits; then down (held through
  // the pause: no event), up (an event).
  ScriptedKeyState source({0, -127, -127, 1});
  Queue queue(kQueueCapacity);
  int waits = 0;
  RunListener(
      queue, source, [&](std::chrono::milliseconds) { ++waits; }, [&] { return waits > 8; },
      [&] { return waits <= 2 || waits > 5; });
  EXPECT_EQ(source.reads, 2 + 3) << "read only while wanted (once more to resync)";
  std::vector<State> got;
  while (queue.Size()) got.push_back(*queue.Take());
  EXPECT_EQ(got, (std::vector<State>{{"left", true}, {"left", false}}));
}

TEST(RunListener, BlocksWhileTenEventsWaitAndResumesWhenOneIsTaken) {
  // Every sample changes the word, so every sample makes an event.
  std::deque<std::int16_t> words;
  for (int i = 0; i < 40; ++i) words.push_back(i % 2 ? -127 : 1);
  ScriptedKeyState source(words);
  Queue queue(kQueueCapacity);
  std::atomic<int> samples{0};
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    RunListener(
        queue, source, [&](std::chrono::milliseconds) { ++samples; }, [&] { return stop.load(); });
  });
  auto settle = [&](int want) {
    for (int i = 0; i < 200 && samples.load() < want; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);  // room for a wrong extra sample to show
  };
  settle(11);
  EXPECT_EQ(queue.Size(), 10u);
  EXPECT_EQ(samples.load(), 11);  // the 11th event waits for room
  ASSERT_TRUE(queue.Take());
  settle(12);
  EXPECT_EQ(samples.load(), 12);
  EXPECT_EQ(queue.Size(), 10u);
  stop = true;
  queue.Close();  // frees the blocked put
  poller.join();
}

}  // namespace
}  // namespace vesk::mouse
