// What each hotkey does, with the OS side faked and the real task queue,
// settings store and AddTransTask behind it.
#include <gtest/gtest.h>

#include <thread>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/services/hotkey_actions.h"
#include "desktop/support/input_fakes.h"

namespace vesk::services {
namespace {

using namespace std::chrono_literals;
using input_testing::RecordingInjector;
using input_testing::RecordingShell;
using input_testing::ScriptedClipboard;
using input_testing::ShellEvent;
using nlohmann::json;

class HotkeyActions : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SettingsForm doc;
    doc.common.emplace();
    doc.windowProperty.emplace();
    doc.windowProperty->listenState = true;
    doc.windowProperty->activeEngines = std::vector<std::string>{"google", "deepl"};
    config::Publish(doc);
    threadPool::SetTaskQueue(&queue);
    state::SetShell(&shell);
    pasteboard::SetClipboard(&clipboard);
    keyboard::SetInjector(&injector);
  }
  void TearDown() override {
    keyboard::SetInjector(nullptr);
    pasteboard::SetClipboard(nullptr);
    state::SetShell(nullptr);
    threadPool::SetTaskQueue(nullptr);
  }

  // The focused application answers Ctrl+C with text (nothing when empty).
  void Select(const std::string& text) {
    injector.onSend = [this, text] {
      pressedAt = std::chrono::steady_clock::now();
      if (!text.empty()) clipboard.Put(text);
    };
  }
  std::vector<std::string> QueuedTexts() {
    std::vector<std::string> out;
    while (auto t = queue.TakeFor(0ms)) out.push_back(t->EngineName + ":" + t->SrcText);
    return out;
  }

  threadPool::TaskQueue queue{10};
  RecordingShell shell;
  ScriptedClipboard clipboard{"earlier"};
  RecordingInjector injector;
  std::chrono::steady_clock::time_point pressedAt;
};

TEST_F(HotkeyActions, TranslateCapturesTranslatesAndShowsTheWindow) {
  Select("selected words");
  auto start = std::chrono::steady_clock::now();
  HandleHotkeyEvent("translate");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_TRUE(shell.WaitUntil([](auto&, int shows) { return shows == 1; }, 5s));
  EXPECT_GE(pressedAt - start, 500ms) << "the copy comes after the pause";
  auto events = shell.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "updateHomeProperty");
  EXPECT_EQ(events[0].args, json::array({{{"inputText", "selected words"}}}));
  EXPECT_EQ(QueuedTexts(),
            (std::vector<std::string>{"google:selected words", "deepl:selected words"}));
  EXPECT_EQ(clipboard.Text(), "earlier");
}

TEST_F(HotkeyActions, TranslateWithNothingSelectedStillShowsTheWindow) {
  Select("");
  HandleHotkeyEvent("translate");
  ASSERT_TRUE(shell.WaitUntil([](auto&, int shows) { return shows == 1; }, 5s));
  EXPECT_TRUE(shell.Events().empty());
  EXPECT_TRUE(QueuedTexts().empty());
  EXPECT_EQ(clipboard.Text(), "earlier");
}

TEST_F(HotkeyActions, PronounceAsksThePageOnlyForACapturedText) {
  struct Case {
    std::string selection;
    std::vector<json> events;
  } cases[] = {
      {"hello", {json::array({"hello"})}},
      {"", {}},
  };
  for (const auto& c : cases) {
    clipboard.Put("earlier");
    Select(c.selection);
    std::size_t before = shell.Events().size();
    std::size_t writes = clipboard.Writes().size();
    HandleHotkeyEvent("pronounce");
    for (int i = 0; i < 300 && clipboard.Writes().size() == writes; ++i)
      std::this_thread::sleep_for(10ms);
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

TEST_F(HotkeyActions, ShowWindowShowsBeforeTheHandlerReturns) {
  HandleHotkeyEvent("showWindow");
  EXPECT_EQ(shell.Shows(), 1);
  EXPECT_TRUE(injector.Sent().empty());
}

TEST_F(HotkeyActions, RunPauseSendsTheFlippedDocumentValueEveryTime) {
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

TEST_F(HotkeyActions, RunPauseWithoutWindowSectionAndUnboundNamesDoNothing) {
  config::SettingsForm bare;
  config::Publish(bare);
  for (std::string name : {"runPause", "ocr", "ocrTranslate", "screen", "", "Translate"}) {
    auto start = std::chrono::steady_clock::now();
    HandleHotkeyEvent(name);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << name;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shell.Events().empty());
  EXPECT_EQ(shell.Shows(), 0);
  EXPECT_TRUE(injector.Sent().empty());
}

}  // namespace
}  // namespace vesk::services
