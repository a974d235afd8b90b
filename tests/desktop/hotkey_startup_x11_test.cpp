// The program's own hotkey thread on a real X server: nothing is grabbed during
// the first two seconds, then a press captures the selection of the window in front.
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/initial/hotkey/hotkey.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"
#include "backend/services/trans_task/trans_task.h"
#include "desktop/support/input_fakes.h"
#include "desktop/support/input_xclient_x11.h"
#include "desktop/support/watcher_desktop.h"

namespace vesk::initial {
namespace {

using namespace std::chrono_literals;
using input_testing::XClient;
using nlohmann::json;
using watcher::testing::Sh;

// The X error code for a grab that conflicts with one held by another client. A probe returning it
// shows that the key is taken.
constexpr int kBadAccess = 10;

// Registered during static initialisation, so the desktop is set up before the first test runs;
// the test framework owns the object.
const auto* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new watcher::testing::PrivateDesktop);

// Both the name and the complete argument list have to match, wherever the event stands in the
// record.
bool HasEvent(const std::vector<input_testing::ShellEvent>& events, const std::string& name,
              const json& args) {
  for (const auto& e : events)
    if (e.name == name && e.args == args) return true;
  return false;
}

TEST(HotkeyStartupX11, BindingsGoLiveAfterTwoSecondsAndPressesCaptureTheSelection) {
  VESK_REQUIRE_DESKTOP();
  config::SettingsForm doc;
  doc.common.emplace();
  doc.windowProperty.emplace();
  doc.windowProperty->activeEngines = std::vector<std::string>{"google"};
  doc.hotkey.translate = "Ctrl+Shift+P";
  doc.hotkey.ocr = "";
  doc.hotkey.pronounce = "Alt+Q";
  config::Publish(doc);
  threadPool::TaskQueue queue(10);
  input_testing::RecordingShell shell;
  services::HotkeyActions actions(
      shell, [&](const std::string& engine, const std::string& text, const std::string& app) {
        services::AddTransTask(queue, shell, engine, text, app);
      });

  ASSERT_TRUE(input_testing::XclipSet("earlier"));
  watcher::testing::TextWindow window("alpha beta gamma\n");
  ASSERT_TRUE(window.ok());
  // Goes to the start of the text and extends the selection by one word, which selects "alpha".
  Sh("xdotool key --clearmodifiers ctrl+Home ctrl+shift+Right");

  // Probing needs a connection of its own, because X reports a conflict only between different
  // clients.
  XClient user, probe;
  auto start = std::chrono::steady_clock::now();
  HotkeyLoop loop(hotkey::Default(), 2s,
                  [&](const std::string& name) { actions.HandleHotkeyEvent(name); });
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(probe.ProbeGrab(XK_p, ControlMask | ShiftMask), 0) << "not grabbed yet";
  // Measured from the start, not from the last probe, so the time spent probing does not shift it:
  // 600 ms past the two-second wait.
  std::this_thread::sleep_until(start + 2600ms);
  EXPECT_EQ(probe.ProbeGrab(XK_p, ControlMask | ShiftMask), kBadAccess);
  EXPECT_EQ(probe.ProbeGrab(XK_q, Mod1Mask), kBadAccess);

  user.PressCombo({XK_Alt_L}, XK_q);
  EXPECT_TRUE(shell.WaitUntil(
      [](auto& events, int) { return HasEvent(events, "pronounce", json::array({"alpha"})); }, 5s));
  EXPECT_EQ(input_testing::XclipGet(), "earlier");

  // The first ctrl+Right steps over "alpha", so the selection begins at the space before the next
  // word and reads " beta". The expected texts keep that space.
  Sh("xdotool key --clearmodifiers ctrl+Home ctrl+Right ctrl+shift+Right");
  user.PressCombo({XK_Control_L, XK_Shift_L}, XK_p);
  // Exactly one show is expected, so the earlier pronounce press must not have shown the window.
  EXPECT_TRUE(shell.WaitUntil([](auto&, int shows) { return shows == 1; }, 5s));
  EXPECT_TRUE(
      HasEvent(shell.Events(), "updateHomeProperty", json::array({{{"inputText", " beta"}}})));
  // Taken without waiting: with one active engine, its task has to be queued by the time the
  // window is shown.
  auto task = queue.TakeFor(0ms);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->SrcText, " beta");
  EXPECT_EQ(input_testing::XclipGet(), "earlier");
  // The loop stops first because its handler calls into the actions; after that no new press can
  // reach them.
  loop.Stop();
  actions.Stop();
}

}  // namespace
}  // namespace vesk::initial
