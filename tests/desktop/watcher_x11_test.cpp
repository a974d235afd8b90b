// The watcher loop on the real desktop: the real poller, cursor, foreground
// application and capture, over a GTK text window driven like a user with xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/utils/cursor/cursor.h"
#include "backend/utils/mouse/mouse.h"
#include "backend/utils/soft/soft.h"
#include "backend/watcher/loop.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::watcher {
namespace {

using namespace std::chrono_literals;
using testing::FindTextArea;
using testing::MoveMouse;
using testing::Sh;
using testing::TextWindow;

// This initializer runs before main, so the private desktop is registered before googletest starts
// any test. googletest takes ownership of the pointer and deletes it, so nothing here may free it.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new testing::PrivateDesktop);

// The tests depend on these words: the double-click expects "alpha", and the drag expects some
// beginning of this line.
constexpr char kFirstLine[] = "alpha beta gamma delta";

// Two threads work behind each test. poller_ samples the mouse keys and fills queue_, and loop_
// runs the watcher over that queue, which calls the functions in Deps. A test only moves the mouse
// through xdotool and then looks at translated_ and shows_.
class WatcherX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_DESKTOP();
    window_ = std::make_unique<TextWindow>(std::string(kFirstLine) + "\nsecond line here\n");
    ASSERT_TRUE(window_->ok());
    // The watcher is given the same I-beam check below, so the point found is one where it also
    // sees a text cursor.
    auto isText = [] {
      const auto info = cursor::GetCursorInfo();
      return info && cursor::Native().IsIBeam(info.value.Hwnd);
    };
    std::tie(textX_, textY_) = FindTextArea(window_->geometry(), isText);
    ASSERT_GE(textX_, 0) << "no text area found";
    // Every gesture on the text is made at this height, which has to fall on kFirstLine for the
    // expected words to match.
    lineY_ = textY_ + 8;

    doc_.common.emplace();
    doc_.common->hcArea = "global";
    doc_.common->hcCursor = "standard";
    doc_.windowProperty.emplace();
    doc_.windowProperty->listenState = true;

    Deps deps;
    // Each call hands out a new copy of doc_. No lock is needed because doc_ is filled before the
    // threads start and left alone afterwards.
    deps.settings = [this] { return std::make_shared<const config::SettingsForm>(doc_); };
    deps.listenSwitch = [] { return true; };
    deps.foreground = [] { return soft::Native().Describe(0); };
    deps.cursorInfo = [] { return cursor::GetCursorInfo(); };
    deps.isIBeam = [](std::uint64_t h) { return cursor::Native().IsIBeam(h); };
    deps.copy = [] { return pasteboard::CopyUntilValue(); };
    // Runs on the loop thread while the test may be waiting in Translated, hence the lock and the
    // wake-up.
    deps.translate = [this](const std::string& engine, const std::string& text) {
      std::lock_guard lock(mu_);
      translated_.emplace_back(engine, text);
      cv_.notify_all();
    };
    deps.showWindow = [this] { ++shows_; };
    deps.emit = [](const std::string&, const nlohmann::json&) {};
    watcher_ = std::make_unique<Watcher>(std::move(deps));

    // The threads come last, since they use keys_, watcher_ and queue_ from their first step.
    keys_ = mouse::NewNative();
    poller_ = std::thread([this] {
      mouse::RunListener(
          queue_, *keys_, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
          [this] { return stop_.load(); });
    });
    loop_ = std::thread([this] { watcher_->Run(queue_); });
  }

  // The order matters: the poller ends first so that nothing more enters the queue, then closing
  // the queue lets Run return. googletest calls TearDown even after SetUp failed or skipped, when
  // the threads may not exist, hence the joinable checks.
  void TearDown() override {
    stop_ = true;
    if (poller_.joinable()) poller_.join();
    queue_.Close();
    if (loop_.joinable()) loop_.join();
  }

  // The translations so far, once at least n have arrived or time is up.
  std::vector<std::pair<std::string, std::string>> Translated(std::size_t n,
                                                              std::chrono::milliseconds limit) {
    // Running out of time is no failure here: the caller gets a copy of what has arrived, possibly
    // empty. A limit of 0ms therefore takes a snapshot.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return translated_.size() >= n; });
    return translated_;
  }

  template <class... Args>
  static std::string Xdo(const char* format, Args... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return std::string("xdotool ") + buf;
  }

  std::unique_ptr<TextWindow> window_;
  int textX_ = -1, textY_ = -1, lineY_ = -1;
  config::SettingsForm doc_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<mouse::KeyState> keys_;
  mouse::Queue queue_{mouse::kQueueCapacity};
  std::atomic<bool> stop_{false};
  // The members declared below are destroyed before these threads, so both must be joined in
  // TearDown. Destroying a joinable std::thread would also end the program.
  std::thread poller_, loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> translated_;
  std::atomic<int> shows_{0};
};

TEST_F(WatcherX11, DragSelectionIsCapturedOnRelease) {
  // Held longer than a sampling interval at each end, as a hand does; one xdotool
  // run keeps process start-up out of the timing.
  Sh(
      Xdo("mousemove %d %d mousedown 1 sleep 0.25 mousemove %d %d sleep 0.05 "
          "mousemove %d %d sleep 0.25 mouseup 1",
          textX_ + 1, lineY_, textX_ + 40, lineY_, textX_ + 90, lineY_));

  const auto got = Translated(1, 3s);
  ASSERT_EQ(got.size(), 1u) << "the drag was not captured";
  EXPECT_EQ(got[0].first, "all");
  const std::string& text = got[0].second;
  EXPECT_GE(text.size(), 4u);
  // How many letters 89 pixels cover depends on the font, so only the start is fixed: "alpha be"
  // passes, "lpha" does not.
  EXPECT_TRUE(std::string(kFirstLine).starts_with(text)) << "'" << text << "'";
  // The window may be shown a moment after the translation is recorded, so the count is waited
  // for.
  EXPECT_TRUE(testing::WaitUntil([&] { return shows_.load() == 1; }, 1s));
}

TEST_F(WatcherX11, DoubleClickOnAWordIsCaptured) {
  MoveMouse(textX_ + 15, lineY_);
  Sh(Xdo("mousedown 1 sleep 0.12 mouseup 1 sleep 0.12 mousedown 1 sleep 0.12 mouseup 1"));
  const auto got = Translated(1, 3s);
  ASSERT_GE(got.size(), 1u) << "the double-click was not captured";
  EXPECT_EQ(got[0].second, "alpha");
  // The quick second release may capture the same word again, never anything else.
  std::this_thread::sleep_for(700ms);
  for (const auto& [engine, text] : Translated(1, 0ms)) EXPECT_EQ(text, "alpha");
}

TEST_F(WatcherX11, PlainClicksAndDragsOffTheTextCaptureNothing) {
  // A single click in the text, then a drag that starts over the root.
  Sh(
      Xdo("mousemove %d %d click 1 sleep 0.7 mousemove 1200 900 mousedown 1 sleep 0.25 "
          "mousemove 1100 900 sleep 0.25 mouseup 1",
          textX_ + 15, lineY_));
  // Proving that nothing happens takes the whole 1.5 seconds whenever the test passes.
  EXPECT_TRUE(Translated(1, 1500ms).empty());
  EXPECT_EQ(shows_.load(), 0);
}

}  // namespace
}  // namespace vesk::watcher
