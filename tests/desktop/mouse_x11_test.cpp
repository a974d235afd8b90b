// The key-state word of the real pointer under X11, driven by xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/utils/mouse/mouse.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::mouse {
namespace {

using namespace std::chrono_literals;
using watcher::testing::MoveMouse;
using watcher::testing::Sh;
using watcher::testing::WaitUntil;

const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

TEST(MouseX11, WordFollowsTheButtonAndCountsEveryPress) {
  VESK_REQUIRE_DESKTOP();
  auto source = NewNative();
  MoveMouse(1250, 1000);  // over the root: a click there does nothing
  const std::int16_t idle = source->LeftButton();
  EXPECT_GE(idle, 0);

  Sh("xdotool mousedown 1");
  std::int16_t word = 0;
  ASSERT_TRUE(WaitUntil([&] { return (word = source->LeftButton()) < 0; }));
  EXPECT_EQ(word & 1, (idle & 1) ^ 1) << "a press flips the low bit";

  Sh("xdotool mouseup 1");
  ASSERT_TRUE(WaitUntil([&] { return (word = source->LeftButton()) >= 0; }));
  EXPECT_EQ(word, (idle & 1) ^ 1);

  // A whole click between two samples still changes the word: only the low bit moves.
  Sh("xdotool click 1");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(source->LeftButton(), idle);
}

TEST(MouseX11, PollerQueuesPressReleaseAndAShortClick) {
  VESK_REQUIRE_DESKTOP();
  MoveMouse(1250, 1000);
  auto source = NewNative();
  Queue queue(kQueueCapacity);
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    RunListener(
        queue, *source, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [&] { return stop.load(); });
  });
  auto next = [&] { return queue.TakeFor(3s); };

  Sh("xdotool mousedown 1");
  auto e = next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (State{"left", true}));
  Sh("xdotool mouseup 1");
  e = next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (State{"left", false}));
  // Press and release within one interval: one event, the button up.
  Sh("xdotool click 1");
  e = next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (State{"left", false}));
  EXPECT_FALSE(queue.TakeFor(300ms)) << "nothing else happened";

  stop = true;
  poller.join();
}

}  // namespace
}  // namespace vesk::mouse
