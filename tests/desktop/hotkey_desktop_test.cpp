// Hotkeys that the desktop binds (Wayland's portal): what is proposed, what the
// hotkey page is told, and the activations passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "backend/config/store.h"
#include "backend/initial/hotkey/hotkey.h"
#include "backend/pkg/hotkey/desktop.h"

namespace vesk::initial {
namespace {

using namespace std::chrono_literals;
using hotkey::Shortcut;

TEST(DesktopHotkeys, TriggersInTheDesktopsShortcutForm) {
  struct Case {
    const char* keys;
    const char* trigger;
  } cases[] = {
      // As the settings page records keys (the key table's names).
      {"Ctrl+Shift+P", "CTRL+SHIFT+p"},     {"Alt+F4", "ALT+F4"},
      {"F9", "F9"},                         {"Ctrl+7", "CTRL+7"},
      {"Ctrl+Spacebar", "CTRL+space"},      {"Ctrl+Enter", "CTRL+Return"},
      {"Shift+Alt+Down_Arrow", "SHIFT+ALT+Down"}, {"Ctrl+Page_Up", "CTRL+Prior"},
      {"Ctrl+Ins", "CTRL+Insert"},          {"Ctrl+Numpad_0", "CTRL+KP_0"},
      {"Win+P", "LOGO+p"},                  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey::PortalTrigger(c.keys), c.trigger) << c.keys;
}

// The desktop's side, scripted: what it grants and the presses it reports.
class FakeDesktop final : public hotkey::DesktopShortcuts {
 public:
  Result<std::vector<Shortcut>> answer;
  std::vector<std::string> presses;
  std::vector<Shortcut> proposed;

  Result<std::vector<Shortcut>> Bind(const std::vector<Shortcut>& wanted) override {
    proposed = wanted;
    return answer;
  }
  void Listen(const hotkey::Handler& handler, std::stop_token stop) override {
    for (const auto& p : presses) handler(p);
    listened = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
  }
  std::atomic<bool> listened{false};
  bool CanConfigure() override { return true; }
  Error Configure() override {
    ++configured;
    return Error();
  }
  int configured = 0;
};

config::SettingsForm Doc() {
  config::SettingsForm doc;
  doc.hotkey.translate = "Ctrl+Shift+P";
  doc.hotkey.ocr = "";
  doc.hotkey.sections = std::vector<config::StrMap>{
      {{"label", "划词翻译"}, {"value", "translate"}}, {{"label", "截图翻译"}, {"value", "ocr"}}};
  return doc;
}

TEST(DesktopHotkeys, ProposesEveryRowUnderItsLabelAndPassesActivationsOn) {
  config::Publish(Doc());
  FakeDesktop desktop;
  desktop.answer = std::vector<Shortcut>{{"translate", "划词翻译", "Ctrl+Shift+P"}};
  desktop.presses = {"translate", "translate"};
  std::vector<std::string> handled;
  std::stop_source stop;
  std::thread t([&] {
    RunDesktopShortcuts(desktop, 10ms, [&](const std::string& n) { handled.push_back(n); },
                        stop.get_token());
  });
  while (!desktop.listened) std::this_thread::sleep_for(5ms);
  // Once bound, the page's button reaches the desktop's dialog.
  EXPECT_FALSE(hotkey::ConfigureDesktopShortcuts());
  EXPECT_EQ(desktop.configured, 1);
  stop.request_stop();
  t.join();
  // After the loop the button says where to change them instead.
  EXPECT_TRUE(hotkey::ConfigureDesktopShortcuts());

  ASSERT_GE(desktop.proposed.size(), 2u);
  EXPECT_EQ(desktop.proposed[0], (Shortcut{"translate", "划词翻译", "CTRL+SHIFT+p"}));
  // The unbound row goes along without a trigger for the desktop's dialog to fill.
  auto ocr = std::find_if(desktop.proposed.begin(), desktop.proposed.end(),
                          [](const Shortcut& s) { return s.name == "ocr"; });
  ASSERT_NE(ocr, desktop.proposed.end());
  EXPECT_EQ(*ocr, (Shortcut{"ocr", "截图翻译", ""}));
  // A row without a label is proposed under its name.
  EXPECT_TRUE(std::any_of(desktop.proposed.begin(), desktop.proposed.end(),
                          [](const Shortcut& s) { return s.name == "pronounce" && s.description == "pronounce"; }));

  EXPECT_EQ(handled, (std::vector<std::string>{"translate", "translate"}));
  auto state = hotkey::CurrentDesktopHotkeys();
  EXPECT_EQ(state.mode, "portal");
  EXPECT_EQ(state.granted, desktop.answer.value);
  EXPECT_EQ(state.error, "");
  EXPECT_TRUE(state.configurable);
}

TEST(DesktopHotkeys, ARefusalIsToldToThePageAndNothingListens) {
  config::Publish(Doc());
  FakeDesktop desktop;
  desktop.answer = Error("the desktop refused BindShortcuts");
  RunDesktopShortcuts(desktop, 1ms, [](const std::string&) { FAIL() << "nothing may fire"; });
  EXPECT_FALSE(desktop.listened);
  auto state = hotkey::CurrentDesktopHotkeys();
  EXPECT_EQ(state.mode, "portal");
  EXPECT_TRUE(state.granted.empty());
  EXPECT_EQ(state.error, "the desktop refused BindShortcuts");
}

TEST(DesktopHotkeys, AStopDuringTheWaitProposesNothing) {
  config::Publish(Doc());
  FakeDesktop desktop;
  std::stop_source stop;
  stop.request_stop();
  RunDesktopShortcuts(desktop, 10s, [](const std::string&) {}, stop.get_token());
  EXPECT_TRUE(desktop.proposed.empty());
}

}  // namespace
}  // namespace vesk::initial
