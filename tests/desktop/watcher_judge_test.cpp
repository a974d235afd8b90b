// The gesture judge, the text-cursor rule and the area rule, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/watcher/area.h"
#include "backend/watcher/judge.h"
#include "desktop/support/watcher_fakes.h"

namespace vesk::watcher {
namespace {

using testing::FakeClock;
using testing::kArrow;
using testing::kIBeam;

// One mouse sample and the answer expected from the judge. In a case's first step the time counts
// from the start of the fake clock.
struct Step {
  std::int64_t after;  // milliseconds since the previous step
  bool down;
  int x, y;
  bool ibeam;
  bool fires;
};

struct GestureCase {
  // Becomes the last part of the gtest name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<Step> steps;
};

class GestureTest : public ::testing::TestWithParam<GestureCase> {};

// Each case gets a new judge and clock, so what the judge remembers of earlier presses and
// releases comes from the same case's steps only. A row therefore has to contain the whole history
// its gesture needs.
TEST_P(GestureTest, FiresExactlyWhereExpected) {
  FakeClock clock;
  // The judge reads the clock through a reference, so advancing it in the loop is what gives each
  // event its time.
  MouseAction judge([](std::uint64_t h) { return h == kIBeam; }, [&] { return clock.now; });
  config::Common common;
  common.hcCursor = "standard";
  const soft::AppName app{"zenity", "Zenity", false};
  int i = 0;
  for (const Step& s : GetParam().steps) {
    // The clock moves before the event is judged. With steps of 1000 and 300 the release is judged
    // 300 ms after the press.
    clock.Advance(s.after);
    cursor::State st;
    st.info.Point = {s.x, s.y};
    st.info.Hwnd = s.ibeam ? kIBeam : kArrow;
    st.event.Down = s.down;
    // EXPECT rather than ASSERT lets the later steps run after a mismatch, and the step number,
    // counted from 0, tells which row differed.
    EXPECT_EQ(judge.Judge(st, app, &common), s.fires) << "step " << i;
    ++i;
  }
}

// The rows lie close to the limits. A drag of 5 across and 3 down does not fire, while 6 down
// does. A second press counts 300 ms after the first release and 3 and 2 pixels away, but not
// after 500 ms or 5 pixels away. The second release is timed from the first release as well: 300 +
// 80 = 380 ms fires, 300 + 200 = 500 ms does not.
INSTANTIATE_TEST_SUITE_P(
    Gestures, GestureTest,
    ::testing::Values(
        GestureCase{"DragOverTextFiresOnRelease",
                    {{1000, true, 100, 100, true, false}, {300, false, 110, 100, true, true}}},
        GestureCase{"DragOfFiveIsNotADrag",
                    {{1000, true, 100, 100, true, false}, {300, false, 105, 103, true, false}}},
        GestureCase{"VerticalDragOfSix",
                    {{1000, true, 100, 100, true, false}, {300, false, 100, 106, true, true}}},
        GestureCase{"PressOverArrowNeverStartsADrag",
                    {{1000, true, 100, 100, false, false}, {300, false, 160, 100, true, false}}},
        // The release is gated on the press's cursor, not its own.
        GestureCase{"ReleaseOverArrowAfterTextPress",
                    {{1000, true, 100, 100, true, false}, {300, false, 160, 100, false, true}}},
        GestureCase{"DoubleClickFiresOnSecondPressAndItsQuickRelease",
                    {{1000, true, 200, 200, true, false},
                     {80, false, 200, 200, true, false},
                     {300, true, 203, 202, true, true},
                     {80, false, 203, 202, true, true}}},
        GestureCase{"SecondReleaseAfterHalfASecondIsNotDouble",
                    {{1000, true, 200, 200, true, false},
                     {80, false, 200, 200, true, false},
                     {300, true, 203, 202, true, true},
                     {200, false, 203, 202, true, false}}},
        GestureCase{"SecondPressTooLate",
                    {{1000, true, 200, 200, true, false},
                     {80, false, 200, 200, true, false},
                     {500, true, 200, 200, true, false}}},
        GestureCase{"SecondPressFivePixelsAway",
                    {{1000, true, 200, 200, true, false},
                     {80, false, 200, 200, true, false},
                     {100, true, 205, 200, true, false}}},
        GestureCase{"SecondPressOverArrow",
                    {{1000, true, 200, 200, true, false},
                     {80, false, 200, 200, true, false},
                     {100, true, 201, 200, false, false}}},
        // The first click's release after a drag counts as the reference too.
        GestureCase{"ClickRightAfterADrag",
                    {{1000, true, 100, 100, true, false},
                     {200, false, 150, 100, true, true},
                     {150, true, 151, 101, true, true}}},
        // A change that fell between two samples arrives as a lone release.
        GestureCase{"LoneReleaseWithoutTextPress", {{1000, false, 100, 100, true, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CursorCase {
  const char* name;
  std::optional<std::string> hcCursor;  // none: the document has no common section
  std::uint64_t handle;
  // Keyed by hotspot x, then hotspot y, then application name. {4, {8, {"zenity", true}}} accepts
  // the cursor with hotspot (4, 8) in zenity.
  config::CustomCursor custom;
  int hotX, hotY;
  soft::AppName app;
  bool text;
};

class CursorRuleTest : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorRuleTest, Decides) {
  const CursorCase& c = GetParam();
  // The clock can stand still at 0, because a case makes a single cursor query and has no sequence
  // of events to time.
  MouseAction judge([](std::uint64_t h) { return h == kIBeam; }, [] { return 0; });
  std::optional<config::Common> common;
  if (c.hcCursor) {
    common.emplace();
    common->hcCursor = *c.hcCursor;
    common->customCursor = c.custom;
  }
  // A missing common section is passed as a null pointer, and the rule must then answer false even
  // for the I-beam.
  EXPECT_EQ(judge.CurrIsIBeam(c.hotX, c.hotY, c.handle, c.app, common ? &*common : nullptr),
            c.text);
}

const soft::AppName kZenity{"zenity", "Zenity", false};
const soft::AppName kChrome{"chrome", "Google-chrome", false};

// A custom entry is looked up under "standard" as well as "custom", and it can accept an arrow.
// The application's own entry wins over "all", even when it says false: with zenity false and all
// true, zenity is refused and chrome accepted. Hotspot (4, 9) does not find the entry for (4, 8).
INSTANTIATE_TEST_SUITE_P(
    Rules, CursorRuleTest,
    ::testing::Values(
        CursorCase{"AnyTakesAnArrow", "any", kArrow, {}, 4, 4, kZenity, true},
        CursorCase{"StandardTakesTheIBeam", "standard", kIBeam, {}, 11, 12, kZenity, true},
        CursorCase{"StandardRefusesAnArrow", "standard", kArrow, {}, 4, 4, kZenity, false},
        CursorCase{"CustomIsTheStandardTest", "custom", kIBeam, {}, 11, 12, kZenity, true},
        CursorCase{"UnknownRuleRefusesTheIBeam", "none", kIBeam, {}, 11, 12, kZenity, false},
        CursorCase{"RuleIsCaseSensitive", "Standard", kIBeam, {}, 11, 12, kZenity, false},
        CursorCase{"NoCommonSection", std::nullopt, kIBeam, {}, 11, 12, kZenity, false},
        CursorCase{"CustomEntryOfTheApp",
                   "custom",
                   kArrow,
                   {{4, {{8, {{"zenity", true}}}}}},
                   4,
                   8,
                   kZenity,
                   true},
        CursorCase{"CustomEntryAlsoUnderStandard",
                   "standard",
                   kArrow,
                   {{4, {{8, {{"zenity", true}}}}}},
                   4,
                   8,
                   kZenity,
                   true},
        CursorCase{"CustomEntryOfAnotherApp",
                   "custom",
                   kArrow,
                   {{4, {{8, {{"gedit", true}}}}}},
                   4,
                   8,
                   kZenity,
                   false},
        CursorCase{"CustomEntryForAll",
                   "custom",
                   kArrow,
                   {{4, {{8, {{"all", true}}}}}},
                   4,
                   8,
                   kChrome,
                   true},
        CursorCase{"AppEntryComesBeforeAll",
                   "custom",
                   kArrow,
                   {{4, {{8, {{"zenity", false}, {"all", true}}}}}},
                   4,
                   8,
                   kZenity,
                   false},
        CursorCase{"AllAppliesToOthers",
                   "custom",
                   kArrow,
                   {{4, {{8, {{"zenity", false}, {"all", true}}}}}},
                   4,
                   8,
                   kChrome,
                   true},
        CursorCase{"DisplayNameMatchesEntry",
                   "custom",
                   kArrow,
                   {{4, {{8, {{"Google Chrome", true}}}}}},
                   4,
                   8,
                   kChrome,
                   true},
        CursorCase{
            "OtherHotspot", "custom", kArrow, {{4, {{8, {{"all", true}}}}}}, 4, 9, kZenity, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct AreaCase {
  const char* name;
  const char* hcArea;
  // The third member marks a window of the product's own process. The "global", "blacklist" and
  // "whitelist" rules refuse such a window whatever its names are.
  soft::AppName app;
  bool admitted;
};

class AreaRuleTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaRuleTest, Admits) {
  // Called without a settings section, so these cases show the built-in lists alone.
  EXPECT_EQ(AreaAdmits(GetParam().hcArea, GetParam().app), GetParam().admitted);
}

const soft::AppName kOwnProcess{"vesk-translator", "Vesk-translator", true};
// The own-process flag is false and the process name empty, so only the second name can get this
// one refused.
const soft::AppName kProductByName{"", "Vesk翻译", false};
const soft::AppName kEdge{"msedge.exe", "Microsoft Edge", false};
// Matched in the allow list despite its capitals and the .EXE ending. The near miss
// "acrobat-reader" is refused, so a shared beginning is not enough.
const soft::AppName kAcrobatExe{"ACROBAT.EXE", "", false};
// All names empty, as for a window whose application could not be read. The global and blacklist
// rules let it through, the whitelist rule does not.
const soft::AppName kUnreadable{};

// The rule names are case-sensitive: "whiteList" is not "whitelist", and an unknown or empty value
// admits everything, even the product's own window.
INSTANTIATE_TEST_SUITE_P(
    Rules, AreaRuleTest,
    ::testing::Values(
        AreaCase{"GlobalOther", "global", kZenity, true},
        AreaCase{"GlobalOwnProcess", "global", kOwnProcess, false},
        AreaCase{"GlobalProductName", "global", kProductByName, false},
        AreaCase{"GlobalUnreadable", "global", kUnreadable, true},
        AreaCase{"BlacklistOther", "blacklist", kZenity, true},
        AreaCase{"BlacklistOwnProcess", "blacklist", kOwnProcess, false},
        AreaCase{"BlacklistProductExe", "blacklist", {"Vesk翻译.exe", "", false}, false},
        AreaCase{"BlacklistUnreadable", "blacklist", kUnreadable, true},
        AreaCase{"WhitelistOther", "whitelist", kZenity, false},
        AreaCase{"WhitelistChromeByClass", "whitelist", kChrome, true},
        AreaCase{"WhitelistEdgeByDescription", "whitelist", kEdge, true},
        AreaCase{"WhitelistAcrobatByFile", "whitelist", kAcrobatExe, true},
        AreaCase{"WhitelistNearMiss", "whitelist", {"acrobat-reader", "", false}, false},
        AreaCase{"WhitelistUnreadable", "whitelist", kUnreadable, false},
        AreaCase{"WhitelistOwnProcess", "whitelist", kOwnProcess, false},
        AreaCase{"OtherValueAdmitsAll", "whiteList", kOwnProcess, true},
        AreaCase{"EmptyValueAdmitsAll", "", kZenity, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Zenity, refused by the built-in allow list in the table above, is admitted once the user lists
// it, and chrome stays admitted beside it. Gedit is refused under "blacklist" but admitted under
// "global", so the user's block list counts only in its own mode. Neither list changes the answer
// for the product's own window.
TEST(AreaRule, TheUsersListsAddToTheBuiltInOnes) {
  config::Common common;
  common.whiteList = config::Options{{{"label", "Zenity"}, {"value", "Zenity"}}};
  common.blackList = config::Options{{{"label", "Gedit"}, {"value", "gedit"}}};
  const soft::AppName gedit{"gedit", "Gedit", false};
  struct Case {
    const char* hcArea;
    soft::AppName app;
    bool admitted;
  } cases[] = {
      {"whitelist", kZenity, true},       {"whitelist", kChrome, true},
      {"whitelist", gedit, false},        {"whitelist", kOwnProcess, false},
      {"blacklist", gedit, false},        {"blacklist", kZenity, true},
      {"blacklist", kOwnProcess, false},  {"global", gedit, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AreaAdmits(c.hcArea, c.app, &common), c.admitted) << c.hcArea << " " << c.app.name;
}

// NoteSeen keeps its notes between calls, outside any object of this test. The exact comparison at
// the end therefore relies on no other application having been noted earlier in the same process.
TEST(AreaRule, OffersTheSeenApplicationsFirstEachOnce) {
  NoteSeen({"gedit", "Gedit", false});
  NoteSeen(kOwnProcess);
  NoteSeen(kZenity);
  NoteSeen({"gedit", "Gedit", false});
  const std::vector<std::string> offered =
      OfferedApps({kChrome, {"gedit", "Gedit", false}, kOwnProcess, kUnreadable});
  // Gedit was noted twice and is also passed in, yet appears once. The product's own process and
  // the unreadable entry are left out, and chrome, passed in but never noted, comes last.
  EXPECT_EQ(offered, (std::vector<std::string>{"Gedit", kZenity.Label(), kChrome.Label()}));
}

TEST(NowTime, IsWallClockMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = nowTime();
  // The two bounds also settle the unit: a count of seconds would fall far below the first
  // reading, and one of microseconds would exceed it by much more than 1000.
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1000);
}

}  // namespace
}  // namespace vesk::watcher
