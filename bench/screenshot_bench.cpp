// Screenshot translation figures on a real X display (run under scripts/with-x.sh):
// hotkey press to the overlay up, and mouse-up to the recognised text in the input
// box for a 600 x 120 region over a GTK text window, the first time (the
// recogniser loads) and warm.
#include "desktop/support/watcher_desktop.h"
// after gtest (through the helper above): Xlib defines macros such as None and Bool
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backend/config/store.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"
#include "desktop/support/input_xclient_x11.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts its own copy of the samples. An empty list is a normal case here, since failed rounds add
// nothing, and it has to return before front() and the division. With 8 samples the median is
// index 4, the fifth smallest.
void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-44s no measurement\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("%-44s n=%zu  min %.1f ms  median %.1f ms  mean %.1f ms  max %.1f ms\n", what,
              ms.size(), ms.front(), ms[ms.size() / 2], sum / ms.size(), ms.back());
}

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The page as far as the figure goes: the time the input box was given a text.
struct InputBox final : Shell {
  // Guards filled, which Fill sets and Wait empties, possibly on different threads.
  std::mutex mu;
  std::condition_variable changed;
  std::optional<std::pair<Clock::time_point, std::string>> filled;
  void Emit(const std::string&, const nlohmann::json&) override {}
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {0, 0}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
  // Takes the time here and not in Wait, so the delay in waking the waiting thread stays out of
  // the figure.
  void Fill(const std::string& text) {
    std::lock_guard lock(mu);
    filled.emplace(Clock::now(), text);
    changed.notify_all();
  }
  // Returns the text and its time, or nothing after 30 seconds. The predicate also covers a Fill
  // that came before the call. Emptying filled makes the next round wait for a text of its own.
  std::optional<std::pair<Clock::time_point, std::string>> Wait() {
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return filled.has_value(); });
    auto out = filled;
    filled.reset();
    return out;
  }
};

}  // namespace

int main() {
  if (!input_testing::HaveDisplay()) {
    std::printf("screenshot_bench: no X display (run it under scripts/with-x.sh)\n");
    return 0;
  }
  watcher::testing::TextWindow window(
      "\nScreenshot translation reads the text of a region\nthat cannot be selected, such as "
      "a video frame\nor a picture in a document.\n");
  if (!window.ok()) {
    std::printf("screenshot_bench: the text window did not open\n");
    return 1;
  }
  // Read once and used for every drag, so the window has to stay where it is during the run.
  const watcher::testing::Geometry g = window.geometry();

  config::SettingsForm doc;
  doc.common.emplace();
  doc.common->srcLang = "auto";
  config::Publish(doc);

  InputBox box;
  std::atomic<bool> shown{false};
  Clock::time_point shownAt;
  services::HotkeyActions actions(box, [&](const std::string&, const std::string& text,
                                           const std::string&) { box.Fill(text); });
  // The time is stored before the flag is raised. The main thread reads shownAt only after it has
  // seen shown true, so the atomic flag also makes the plain time value visible to it.
  actions.OnOverlayShown([&] {
    shownAt = Clock::now();
    shown = true;
  });

  hotkey::Registry registry(hotkey::NewNative());
  std::thread loop([&] {
    registry.BindThread();
    registry.SetHandler([&](const std::string& name) { actions.HandleHotkeyEvent(name); });
    registry.ListenEvent();
  });
  if (Error err = registry.RegisterHotkey("ocrTranslate", "Ctrl+Shift+U")) {
    std::printf("screenshot_bench: %s\n", err.message().c_str());
    // Quit and join come before the return because a std::thread destroyed while joinable
    // terminates the program.
    registry.Quit();
    loop.join();
    return 1;
  }
  input_testing::XClient user;
  Display* dpy = user.display();
  std::vector<double> overlay, warm;
  // Stays empty when round 0 gives no valid reading, and its line is then left out of the output.
  std::optional<double> first;
  for (int i = 0; i < 9; ++i) {
    // Lowered before the press; a flag left from the previous round would end the wait at once and
    // pair this press with an old time.
    shown = false;
    const auto pressed = Clock::now();
    user.PressCombo({XK_Control_L, XK_Shift_L}, XK_u);
    if (!watcher::testing::WaitUntil([&] { return shown.load(); })) {
      std::printf("  press %d: no overlay\n", i);
      continue;
    }
    overlay.push_back(Ms(pressed, shownAt));
    // Drags from (2, 2) to (602, 122) relative to the window, which gives 602 - 2 = 600 by 122 - 2
    // = 120 pixels, with one stop halfway at (302, 62). Screen -1 means the one the pointer is on.
    // The last argument of these calls is a delay in milliseconds, and CurrentTime is 0, so
    // nothing is held back.
    XTestFakeMotionEvent(dpy, -1, g.x + 2, g.y + 2, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeMotionEvent(dpy, -1, g.x + 302, g.y + 62, CurrentTime);
    XTestFakeMotionEvent(dpy, -1, g.x + 602, g.y + 122, CurrentTime);
    // Waits until the X server has processed the motion; the pause after it gives the overlay time
    // to handle the drag before the button goes up.
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken before the release is sent, so the figure includes its trip through the X server.
    const auto up = Clock::now();
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    auto filled = box.Wait();
    // The phrase comes from the first line of text in the window. A reading without it counts as
    // failed and adds no time, though the overlay time of the same round is already kept.
    if (!filled || filled->second.find("Screenshot translation") == std::string::npos) {
      std::printf("  press %d: read \"%s\"\n", i, filled ? filled->second.c_str() : "(nothing)");
      continue;
    }
    // Round 0 is kept apart so that its loading time does not raise the warm mean and maximum;
    // warm gets at most 8 samples.
    if (i == 0)
      first = Ms(up, filled->first);
    else
      warm.push_back(Ms(up, filled->first));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the repeat guard
  }
  // The listening thread is ended first, so actions is stopped only when that thread can no longer
  // pass it a hotkey.
  registry.Quit();
  loop.join();
  actions.Stop();
  Report("Hotkey press to overlay up:", overlay);
  if (first) std::printf("%-44s %.1f ms\n", "Mouse-up to input box, 600x120, first use:", *first);
  Report("Mouse-up to input box, 600x120, warm:", warm);
  return 0;
}
