// Figures of the desktop input path on a real X display (run under scripts/with-x.sh):
// hotkey press to AddTransTask, and CopyUntilValue when the application copies at once.
#include "desktop/support/watcher_desktop.h"
// after gtest (through the helper above): Xlib defines macros such as None and Bool
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "backend/config/store.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"
#include "backend/services/trans_task/trans_task.h"
#include "desktop/support/input_xclient_x11.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;
using watcher::testing::Sh;

namespace {

// Takes the samples by value so that sorting leaves the caller's list alone. There must be at
// least one sample, because front(), back() and the middle index read elements. With an even count
// the median is the upper of the two middle values: for 20 samples it is index 10, the eleventh
// smallest.
void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("%-44s n=%zu  min %.1f ms  median %.1f ms  mean %.1f ms  max %.1f ms\n", what,
              ms.size(), ms.front(), ms[ms.size() / 2], sum / ms.size(), ms.back());
}

double Since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// From the start of the text, ctrl+Right stops after "alpha", and ctrl+shift+Right then extends to
// the end of the next word. The selection so includes the space before it, which is why the checks
// below compare with " beta".
void SelectSecondWord() {
  Sh("xdotool key --clearmodifiers ctrl+Home ctrl+Right ctrl+shift+Right");
}

}  // namespace

int main() {
  if (!input_testing::HaveDisplay()) {
    std::printf("desktop_input_bench: no X display (run it under scripts/with-x.sh)\n");
    return 0;
  }
  watcher::testing::TextWindow window("alpha beta gamma\n");
  if (!window.ok()) {
    std::printf("desktop_input_bench: the text window did not open\n");
    return 1;
  }

  std::vector<double> copies;
  for (int i = 0; i < 20; ++i) {
    // Overwrites the " beta" left by the previous round, so that a stale clipboard cannot pass for
    // a new copy.
    pasteboard::SetContent("earlier " + std::to_string(i));
    SelectSecondWord();
    auto t = Clock::now();
    std::string text = pasteboard::CopyUntilValue();
    double ms = Since(t);
    // A wrong capture is only printed; its time still goes into the figures, so copies always ends
    // with 20 samples.
    if (text != " beta") std::printf("  copy %d captured \"%s\"\n", i, text.c_str());
    copies.push_back(ms);
  }
  Report("CopyUntilValue, application copies at once:", copies);

  config::SettingsForm doc;
  doc.common.emplace();
  doc.windowProperty.emplace();
  doc.windowProperty->activeEngines = std::vector<std::string>{"google"};
  config::Publish(doc);
  // No workers are started on this queue, so a task stays in it until the loop below takes it.
  threadPool::TaskQueue queue(10);
  // Shows and echoes go nowhere; the figure is the press to the queued task.
  struct NoWindow final : Shell {
    void Emit(const std::string&, const nlohmann::json&) override {}
    void ShowWindow() override {}
    std::pair<int, int> WindowSize() override { return {0, 0}; }
    std::pair<int, int> WindowPosition() override { return {0, 0}; }
    bool Dialog(const std::string&, const std::string&) override { return false; }
    std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
  } noWindow;
  services::HotkeyActions actions(
      noWindow, [&](const std::string& engine, const std::string& text, const std::string& app) {
        services::AddTransTask(queue, noWindow, engine, text, app);
      });

  hotkey::Registry registry(hotkey::NewNative());
  // Binding, setting the handler and listening share one thread, which leaves the main thread free
  // to press keys and wait for tasks.
  std::thread loop([&] {
    registry.BindThread();
    registry.SetHandler([&](const std::string& name) { actions.HandleHotkeyEvent(name); });
    registry.ListenEvent();
  });
  if (Error err = registry.RegisterHotkey("translate", "Ctrl+Shift+P")) {
    std::printf("desktop_input_bench: %s", err.message().c_str());
    // The thread has to be ended and joined before returning, since destroying a joinable
    // std::thread terminates the program.
    registry.Quit();
    loop.join();
    return 1;
  }
  input_testing::XClient user;
  std::vector<double> presses;
  for (int i = 0; i < 8; ++i) {
    pasteboard::SetContent("earlier " + std::to_string(i));
    SelectSecondWord();
    auto t = Clock::now();
    user.PressCombo({XK_Control_L, XK_Shift_L}, XK_p);
    auto task = queue.TakeFor(std::chrono::seconds(5));
    double ms = Since(t);
    // A press that gives no task within 5 seconds, or one with another text, adds no sample, so
    // presses may end with fewer than 8.
    if (!task || task->SrcText != " beta") {
      std::printf("  press %d: no task with the selection\n", i);
      continue;
    }
    presses.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the repeat guard
  }
  registry.Quit();
  loop.join();
  // Report cannot take an empty list, and this one is empty when every press failed.
  if (!presses.empty()) Report("Hotkey press to AddTransTask (500 ms pause):", presses);
  return 0;
}
