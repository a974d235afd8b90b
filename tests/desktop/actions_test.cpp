// What each hotkey does, with the OS side faked and the real task queue,
// settings store and AddTransTask behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/common/native.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"
#include "backend/services/trans_task/trans_task.h"
#include "desktop/support/input_fakes.h"

namespace vesk::services {
namespace {

using namespace std::chrono_literals;
using input_testing::RecordingInjector;
using input_testing::RecordingShell;
using input_testing::ScriptedClipboard;
using input_testing::ShellEvent;
using nlohmann::json;

// Wires the actions to a recording shell, a scripted clipboard and injector, a real queue and a
// scripted region selection. A test sets the answers, fires a hotkey by name and reads what was
// recorded. The published document lists two engines, so one captured text becomes two tasks.
class HotkeyActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SettingsForm doc;
    doc.common.emplace();
    doc.windowProperty.emplace();
    // The run/pause test relies on this starting value: flipping true gives the false it expects.
    doc.windowProperty->listenState = true;
    doc.windowProperty->activeEngines = std::vector<std::string>{"google", "deepl"};
    config::Publish(doc);
  }
  void TearDown() override { actions.Stop(); }
  void HandleHotkeyEvent(const std::string& name) { actions.HandleHotkeyEvent(name); }

  // The focused application answers Ctrl+C with text (nothing when empty).
  void Select(const std::string& text) {
    injector.onSend = [this, text] {
      // The time of the simulated copy lets a test prove that the key press came after the
      // handler's pause.
      pressedAt = std::chrono::steady_clock::now();
      if (!text.empty()) clipboard.Put(text);
    };
  }
  // Empties the queue as it reads: each task becomes "engine:text", and the zero timeout ends the
  // loop once nothing is left. A second call therefore sees only tasks added since.
  std::vector<std::string> QueuedTexts() {
    std::vector<std::string> out;
    while (auto t = queue.TakeFor(0ms)) out.push_back(t->EngineName + ":" + t->SrcText);
    return out;
  }

  threadPool::TaskQueue queue{10};
  RecordingShell shell;
  ScriptedClipboard clipboard{"earlier"};
  RecordingInjector injector;
  // Both replacements refer to the fakes declared above them. Members are destroyed in reverse
  // order, so the replacements go before the fakes do.
  native::Replacement<pasteboard::Clipboard> clipboardReplaced{clipboard};
  native::Replacement<keyboard::Injector> injectorReplaced{injector};
  std::chrono::steady_clock::time_point pressedAt;
  // The region selection, scripted: each call counts, waits while held, and answers shot.
  std::atomic<int> selects{0};
  std::atomic<bool> hold{false};
  Result<std::optional<screen::Shot>> shot{std::optional<screen::Shot>()};
  // Kept as the last member so that it is destroyed first: its callbacks use the queue, the shell
  // and the selection fields above.
  HotkeyActions actions{
      shell,
      [this](const std::string& engine, const std::string& text, const std::string& app) {
        AddTransTask(queue, shell, engine, text, app);
      },
      [this](std::stop_token stop, const std::function<void()>&) {
        // Counting before the wait lets a test see that the selection has begun while it is still
        // held. The wait also ends on a stop request, so a held selection cannot outlast one.
        ++selects;
        while (hold && !stop.stop_requested()) std::this_thread::sleep_for(5ms);
        return shot;
      }};
};

TEST_F(HotkeyActionsTest, TranslateCapturesTranslatesAndShowsTheWindow) {
  Select("selected words");
  auto start = std::chrono::steady_clock::now();
  HandleHotkeyEvent("translate");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  // The window is shown some time after the handler has returned, hence a wait here instead of a
  // direct check.
  ASSERT_TRUE(shell.WaitUntil([](auto&, int shows) { return shows == 1; }, 5s));
  EXPECT_GE(pressedAt - start, 500ms) << "the copy comes after the pause";
  auto events = shell.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "updateHomeProperty");
  // The event carries one argument, an object holding just the changed property.
  EXPECT_EQ(events[0].args, json::array({{{"inputText", "selected words"}}}));
  EXPECT_EQ(QueuedTexts(),
            (std::vector<std::string>{"google:selected words", "deepl:selected words"}));
  // The captured text passed through the clipboard, so its former content has to be back by now.
  EXPECT_EQ(clipboard.Text(), "earlier");
}

TEST_F(HotkeyActionsTest, TranslateWithNothingSelectedStillShowsTheWindow) {
  Select("");
  HandleHotkeyEvent("translate");
  ASSERT_TRUE(shell.WaitUntil([](auto&, int shows) { return shows == 1; }, 5s));
  EXPECT_TRUE(shell.Events().empty());
  EXPECT_TRUE(QueuedTexts().empty());
  EXPECT_EQ(clipboard.Text(), "earlier");
}

TEST_F(HotkeyActionsTest, PronounceAsksThePageOnlyForACapturedText) {
  struct Case {
    std::string selection;
    std::vector<json> events;
  } cases[] = {
      {"hello", {json::array({"hello"})}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Each round starts from the same clipboard text, and the counts below are taken after this
    // line so that only the hotkey's own effects are measured.
    clipboard.Put("earlier");
    Select(c.selection);
    std::size_t before = shell.Events().size();
    std::size_t writes = clipboard.Writes().size();
    HandleHotkeyEvent("pronounce");
    // Waits up to 3 s (300 rounds of 10 ms) for a clipboard write. The bound matters for the empty
    // selection, where the loop must end even if no write comes.
    for (int i = 0; i < 300 && clipboard.Writes().size() == writes; ++i)
      std::this_thread::sleep_for(10ms);
    // Leaves time for the event, which may follow the clipboard write.
    std::this_thread::sleep_for(50ms);
    auto events = shell.Events();
    std::vector<json> pronounced;
    for (std::size_t i = before; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "pronounce");
      pronounced.push_back(events[i].args);
    }
    EXPECT_EQ(pronounced, c.events) << c.selection;
  }
  EXPECT_EQ(shell.Shows(), 0);
  EXPECT_TRUE(QueuedTexts().empty());
}

// There is deliberately no wait between the call and the checks: the window must already be shown
// when the handler returns, and no copy key may have been sent.
TEST_F(HotkeyActionsTest, ShowWindowShowsBeforeTheHandlerReturns) {
  HandleHotkeyEvent("showWindow");
  EXPECT_EQ(shell.Shows(), 1);
  auto events = shell.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "focusInput") << "the page selects the box's text";
  EXPECT_TRUE(injector.Sent().empty());
}

// Both presses must send false because the value is worked out from the published document, where
// it is still true. Flipping the last value sent would give false, then true.
TEST_F(HotkeyActionsTest, RunPauseSendsTheFlippedDocumentValueEveryTime) {
  HandleHotkeyEvent("runPause");
  HandleHotkeyEvent("runPause");  // the page has not written the value back yet
  ASSERT_TRUE(shell.WaitUntil([](auto& ev, int) { return ev.size() == 2; }, 5s));
  for (const auto& e : shell.Events()) {
    EXPECT_EQ(e.name, "updateHomeProperty");
    EXPECT_EQ(e.args, json::array({{{"listenState", false}}}));
  }
  // The back end's own switch is untouched.
  EXPECT_TRUE(state::ListenSwitch());
}

// The pause applies even when nothing follows it, as each name here shows. "Translate" counts as
// unbound because names are matched with their case.
TEST_F(HotkeyActionsTest, RunPauseWithoutWindowSectionAndUnboundNamesDoNothing) {
  config::SettingsForm bare;
  config::Publish(bare);
  for (std::string name : {"runPause", "", "Translate"}) {
    auto start = std::chrono::steady_clock::now();
    HandleHotkeyEvent(name);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << name;
  }
  // Gives any work started behind the handler time to show up before its absence is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shell.Events().empty());
  EXPECT_EQ(shell.Shows(), 0);
  EXPECT_TRUE(injector.Sent().empty());
}

// Polls every 10 ms for up to 10 s. The condition runs many times, so one with side effects, such
// as the repeated press in the overlay test, has to tolerate that.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// An evenly white, opaque image of 40 by 30 pixels, 4 bytes each, 4800 in total. It is a valid
// selection in which there is no text to find.
screen::Shot BlankShot() {
  screen::Shot s;
  s.rect = {10, 20, 40, 30};
  s.image.width = 40;
  s.image.height = 30;
  s.image.rgba.assign(40 * 30 * 4, 255);
  return s;
}

// The three kinds of answer differ: an empty optional is a cancelled selection and stays silent,
// while an error or an image without text shows the window with a notice.
TEST_F(HotkeyActionsTest, ScreenshotHotkeysCancelledFailedOrWithoutTextQueueNothing) {
  struct {
    const char* name;
    Result<std::optional<screen::Shot>> shot;
    std::vector<ShellEvent> events;  // besides the window shown with each
  } cases[] = {
      {"ocrTranslate", std::optional<screen::Shot>(), {}},
      {"ocr", std::optional<screen::Shot>(), {}},
      {"screen", std::optional<screen::Shot>(), {}},
      {"ocrTranslate",
       Error("截图失败：无法读取屏幕"),
       {{"ocrNotice", json::array({"截图失败：无法读取屏幕"})}}},
      {"ocrTranslate",
       std::optional<screen::Shot>(BlankShot()),
       {{"ocrNotice", json::array({"未识别到文字"})}}},
      {"ocr",
       std::optional<screen::Shot>(BlankShot()),
       {{"ocrNotice", json::array({"未识别到文字"})}}},
  };
  for (const auto& c : cases) {
    shot = c.shot;
    // The shell keeps its records across the cases, so each case compares only what was added
    // after these counts.
    const std::size_t events = shell.Events().size();
    const int shows = shell.Shows();
    // Called directly instead of through the hotkey, so the results can be checked as soon as it
    // returns.
    actions.Screenshot(c.name, {});
    const auto all = shell.Events();
    std::vector<std::pair<std::string, json>> got, want;
    for (std::size_t i = events; i < all.size(); ++i) got.emplace_back(all[i].name, all[i].args);
    for (const auto& e : c.events) want.emplace_back(e.name, e.args);
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(shell.Shows() - shows, c.events.empty() ? 0 : 1) << c.name;
    EXPECT_TRUE(QueuedTexts().empty()) << c.name;
  }
  EXPECT_TRUE(clipboard.Writes().empty());
}

TEST_F(HotkeyActionsTest, ScreenPutsThePngOfTheSelectionOnTheClipboard) {
  shot = std::optional<screen::Shot>(BlankShot());
  HandleHotkeyEvent("screen");
  ASSERT_TRUE(WaitFor([&] { return !clipboard.Images().empty(); }));
  const std::string png = clipboard.Images()[0];
  // Bytes 1 to 3 of a PNG file spell its name; byte 0 is a non-text marker.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The notice is awaited separately, since the image can reach the clipboard before the notice is
  // sent.
  ASSERT_TRUE(WaitFor([&] { return !shell.Events().empty(); }));
  ASSERT_EQ(shell.Events().size(), 1u);
  EXPECT_EQ(shell.Events()[0].name, "ocrNotice");
  EXPECT_EQ(shell.Events()[0].args, nlohmann::json::array({"截图已复制"}));
  EXPECT_TRUE(QueuedTexts().empty());
}

TEST_F(HotkeyActionsTest, APressWhileTheOverlayIsUpIsIgnored) {
  hold = true;
  HandleHotkeyEvent("ocrTranslate");
  ASSERT_TRUE(WaitFor([&] { return selects == 1; }));
  HandleHotkeyEvent("ocrTranslate");
  HandleHotkeyEvent("screen");
  // Time for a wrongly accepted press to start a second selection, which would raise the count to
  // 2.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(selects, 1);
  hold = false;  // the overlay ends (cancelled); the next press shows it again
  // A press made before the held selection has wound down is ignored too, so the press is repeated
  // until one gets through.
  ASSERT_TRUE(WaitFor([&] {
    HandleHotkeyEvent("ocr");
    return selects == 2;
  }));
}

}  // namespace
}  // namespace vesk::services
