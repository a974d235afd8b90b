// The watcher loop over a fake desktop: the gates before the judge, the capture,
// and the automatic pause and resume.
#include <gtest/gtest.h>

#include <thread>

#include "backend/watcher/loop.h"
#include "desktop/support/watcher_fakes.h"

namespace vesk::watcher {
namespace {

using testing::FakeDesktop;
using testing::ListenStatePayload;

const mouse::State kPress{"left", true};
const mouse::State kRelease{"left", false};

// Press over text at (100, 100), release at (110, 100): a drag.
void Drag(FakeDesktop& d, Watcher& w) {
  d.MoveTo(100, 100, true);
  w.Handle(kPress);
  d.clock.Advance(300);
  d.MoveTo(110, 100, true);
  w.Handle(kRelease);
}

TEST(WatcherLoop, DragIsCapturedTranslatedAndShown) {
  FakeDesktop d;
  d.clipboardAnswers = {"selected words"};
  Watcher w(d.MakeDeps());
  Drag(d, w);
  EXPECT_EQ(d.copies, 1);
  ASSERT_EQ(d.translated.size(), 1u);
  EXPECT_EQ(d.translated[0], (std::pair<std::string, std::string>{"all", "selected words"}));
  EXPECT_EQ(d.shows, 1);
  EXPECT_TRUE(d.emitted.empty());
}

TEST(WatcherLoop, EmptyCaptureQueuesNothingAndKeepsTheWindow) {
  FakeDesktop d;
  Watcher w(d.MakeDeps());
  Drag(d, w);
  EXPECT_EQ(d.copies, 1);
  EXPECT_TRUE(d.translated.empty());
  EXPECT_EQ(d.shows, 0);
}

// Each gate drops the press; the release that follows is then no drag, because the
// judge never saw the press.
TEST(WatcherLoop, DroppedEventsLeaveTheJudgeUntouched) {
  struct Gate {
    const char* name;
    void (*close)(FakeDesktop&);
    void (*open)(FakeDesktop&);
  };
  const Gate gates[] = {
      {"listen switch", [](FakeDesktop& d) { d.listenSwitch = false; },
       [](FakeDesktop& d) { d.listenSwitch = true; }},
      {"listenState", [](FakeDesktop& d) { d.doc.windowProperty->listenState = false; },
       [](FakeDesktop& d) { d.doc.windowProperty->listenState = true; }},
      {"area", [](FakeDesktop& d) { d.doc.common->hcArea = "whitelist"; },
       [](FakeDesktop& d) { d.doc.common->hcArea = "global"; }},
      {"cursor", [](FakeDesktop& d) { d.cursorFails = true; },
       [](FakeDesktop& d) { d.cursorFails = false; }},
  };
  for (const Gate& g : gates) {
    FakeDesktop d;
    d.clipboardAnswers = {"x", "y"};
    Watcher w(d.MakeDeps());
    d.MoveTo(100, 100, true);
    g.close(d);
    w.Handle(kPress);
    g.open(d);
    d.clock.Advance(300);
    d.MoveTo(110, 100, true);
    w.Handle(kRelease);
    EXPECT_EQ(d.copies, 0) << g.name;
    // The gate open, a full drag is captured again.
    d.clock.Advance(2000);
    Drag(d, w);
    EXPECT_EQ(d.copies, 1) << g.name;
  }
}

TEST(WatcherLoop, ListenSwitchOffAsksNothing) {
  FakeDesktop d;
  d.listenSwitch = false;
  d.doc.common->autoOpenClose = true;
  Watcher w(d.MakeDeps());
  Drag(d, w);
  EXPECT_EQ(d.foregroundQueries, 0);
  EXPECT_EQ(d.cursorQueries, 0);
  EXPECT_TRUE(d.emitted.empty());
  EXPECT_FALSE(w.AutoPaused());
}

TEST(WatcherLoop, OwnWindowIsNeverCapturedUnderGlobal) {
  FakeDesktop d;
  d.app = {"vesk-translator", "Vesk-translator", true};
  d.clipboardAnswers = {"own text"};
  Watcher w(d.MakeDeps());
  Drag(d, w);
  EXPECT_EQ(d.cursorQueries, 0);
  EXPECT_EQ(d.copies, 0);
}

TEST(WatcherLoop, WhitelistCapturesInAllowedApplications) {
  FakeDesktop d;
  d.doc.common->hcArea = "whitelist";
  d.app = {"chrome", "Google-chrome", false};
  d.clipboardAnswers = {"from the browser"};
  Watcher w(d.MakeDeps());
  Drag(d, w);
  ASSERT_EQ(d.translated.size(), 1u);
  EXPECT_EQ(d.translated[0].second, "from the browser");
}

TEST(WatcherLoop, DocumentWithoutSectionsIsHarmless) {
  FakeDesktop d;
  d.doc.common.reset();
  d.doc.windowProperty.reset();
  Watcher w(d.MakeDeps());
  Drag(d, w);
  d.doc.windowProperty.emplace();
  d.doc.windowProperty->listenState = true;  // no common: no cursor rule, no capture
  Drag(d, w);
  EXPECT_EQ(d.copies, 0);
  EXPECT_TRUE(d.emitted.empty());
}

TEST(OnSwitchingApp, PausesOutsideTheAllowListAndResumesInside) {
  FakeDesktop d;
  d.doc.common->autoOpenClose = true;
  Watcher w(d.MakeDeps());

  // Outside the allow list with listenState on: paused, and asked again on each
  // change while the page has not written the value back.
  d.app = {"zenity", "Zenity", false};
  w.Handle(kPress);
  w.Handle(kRelease);
  EXPECT_TRUE(w.AutoPaused());
  EXPECT_EQ(d.emitted.size(), 2u);
  for (const auto& [name, args] : d.emitted) {
    EXPECT_EQ(name, "updateHomeProperty");
    EXPECT_EQ(args, ListenStatePayload(false));
  }

  // The page wrote it back: nothing more to say, still paused.
  d.doc.windowProperty->listenState = false;
  w.Handle(kPress);
  EXPECT_EQ(d.emitted.size(), 2u);
  EXPECT_TRUE(w.AutoPaused());

  // Unreadable and own windows neither pause nor resume.
  d.app = {};
  w.Handle(kRelease);
  d.app = {"vesk-translator", "Vesk-translator", true};
  w.Handle(kPress);
  d.app = {"", "Vesk翻译 - 快、准、稳", false};
  w.Handle(kRelease);
  EXPECT_EQ(d.emitted.size(), 2u);
  EXPECT_TRUE(w.AutoPaused());

  // Back in an allowed application: resumed although listenState is off.
  d.app = {"msedge", "Microsoft-edge", false};
  w.Handle(kPress);
  ASSERT_EQ(d.emitted.size(), 3u);
  EXPECT_EQ(d.emitted[2].second, ListenStatePayload(true));
  EXPECT_FALSE(w.AutoPaused());

  // Not paused by this rule: an allowed application changes nothing.
  w.Handle(kRelease);
  EXPECT_EQ(d.emitted.size(), 3u);
}

TEST(OnSwitchingApp, PausesSilentlyWhenListeningIsAlreadyOff) {
  FakeDesktop d;
  d.doc.common->autoOpenClose = true;
  d.doc.windowProperty->listenState = false;
  Watcher w(d.MakeDeps());
  w.Handle(kPress);
  EXPECT_TRUE(d.emitted.empty());
  EXPECT_TRUE(w.AutoPaused());
  // And resumes in an allowed application, saying so.
  d.app = {"chrome", "Google-chrome", false};
  w.Handle(kRelease);
  ASSERT_EQ(d.emitted.size(), 1u);
  EXPECT_EQ(d.emitted[0].second, ListenStatePayload(true));
}

TEST(OnSwitchingApp, DoesNothingWhenAutoOpenCloseIsOff) {
  FakeDesktop d;
  Watcher w(d.MakeDeps());
  w.Handle(kPress);
  EXPECT_TRUE(d.emitted.empty());
  EXPECT_FALSE(w.AutoPaused());
}

TEST(WatcherLoop, RunHandlesEveryQueuedEventUntilClosed) {
  FakeDesktop d;
  d.clipboardAnswers = {"queued"};
  mouse::Queue queue(mouse::kQueueCapacity);
  Watcher w(d.MakeDeps());
  std::thread loop([&] { w.Run(queue); });
  d.MoveTo(100, 100, true);  // same snapshot for both: no drag
  queue.Put(kPress);
  queue.Put(kRelease);
  queue.Close();
  loop.join();
  EXPECT_EQ(d.foregroundQueries, 2);
  EXPECT_EQ(d.copies, 0);
}

}  // namespace
}  // namespace vesk::watcher
