/*
 * Brings the configured hotkeys to life on a background thread. HotkeyLoop owns that thread and
 * picks one of two routes: a desktop that binds shortcuts itself gets the whole list as a
 * proposal, otherwise each binding is registered here and a message loop runs. Both routes wait
 * first, read the settings only after the wait, and then block until stopped. A stop token is
 * threaded through both, so HotkeyLoop::Stop can end either the wait or the listening.
 */
#include "backend/initial/hotkey/hotkey.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>
#include <thread>

#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/pkg/hotkey/desktop.h"
#include "backend/pkg/hotkey/hotkey.h"

namespace vesk::initial {
namespace {

std::string Capitalised(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

void RunHotkeyTask(hotkey::Registry& registry, std::chrono::milliseconds wait,
                   hotkey::Handler handler, std::stop_token stop,
                   const std::function<void()>& registered) {
  registry.BindThread();
  {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate stays false and nothing notifies, so the wait ends only by timeout or by a
    // stop request; both make wait_for return false, hence the separate stop check.
    if (cv.wait_for(lock, stop, wait, [] { return false; }) || stop.stop_requested()) return;
  }
  // From here a stop ends the loop (at once when it came meanwhile).
  std::stop_callback quit(stop, [&registry] { registry.Quit(); });
  auto doc = config::Snapshot();
  for (const auto& [name, keys] : doc->hotkey.Bindings()) {
    if (keys.empty()) continue;
    if (Error err = registry.RegisterHotkey(name, keys)) {
      std::string text = err.message();
      if (!text.empty() && text.back() == '\n') text.pop_back();
      log::Line("Init hotkey error:", Capitalised(name), text);
    }
  }
  if (registered) registered();
  registry.SetHandler(std::move(handler));
  registry.ListenEvent();
}

std::vector<hotkey::Shortcut> WantedShortcuts(const config::SettingsForm& doc) {
  std::map<std::string, std::string> labels;
  if (doc.hotkey.sections)
    for (const auto& section : *doc.hotkey.sections) {
      // Maps a binding's name to its label: a row with value "a" and label "B" gives labels["a"] =
      // "B". Rows lacking either key are skipped, and the name then stands in as label below.
      auto value = section.find("value"), label = section.find("label");
      if (value != section.end() && label != section.end()) labels[value->second] = label->second;
    }
  std::vector<hotkey::Shortcut> wanted;
  // Every row, bound or not: the desktop's dialog may bind the others too.
  for (const auto& [name, keys] : doc.hotkey.Bindings()) {
    auto label = labels.find(name);
    wanted.push_back({name, label == labels.end() ? name : label->second,
                      hotkey::PortalTrigger(keys)});
  }
  return wanted;
}

void RunDesktopShortcuts(hotkey::DesktopShortcuts& desktop, std::chrono::milliseconds wait,
                         const hotkey::Handler& handler, std::stop_token stop) {
  {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, stop, wait, [] { return false; }) || stop.stop_requested()) return;
  }
  auto granted = desktop.Bind(WantedShortcuts(*config::Snapshot()));
  if (!granted) {
    log::Line("Init hotkey error:", "desktop shortcuts", granted.err.message());
    // A refusal ends the task without trying RunHotkeyTask; the empty list and error text are what
    // remains on record.
    hotkey::SetDesktopHotkeys({"portal", {}, granted.err.message()});
    return;
  }
  log::Line("hotkeys:", "the desktop granted", granted.value.size(), "shortcuts");
  hotkey::SetDesktopHotkeys({"portal", granted.value, "", desktop.CanConfigure()});
  hotkey::SetDesktopConfigurer(&desktop);
  desktop.Listen(handler, stop);
  // The configurer points at an object the thread's lambda owns, so it must be cleared before that
  // object is destroyed.
  hotkey::SetDesktopConfigurer(nullptr);
}

// The registry is held by reference and must outlive this object. The registered callback is not
// called on the desktop route.
HotkeyLoop::HotkeyLoop(hotkey::Registry& registry, std::chrono::milliseconds wait,
                       hotkey::Handler handler, std::function<void()> registered)
    : thread_([&registry, wait, handler = std::move(handler),
               registered = std::move(registered)](std::stop_token stop) {
        // Where the desktop binds hotkeys itself, it alone can.
        if (auto desktop = hotkey::NewDesktopShortcuts()) {
          RunDesktopShortcuts(*desktop, wait, handler, stop);
          return;
        }
        RunHotkeyTask(registry, wait, handler, stop, registered);
      }) {}

void HotkeyLoop::Stop() {
  // A second call, such as the destructor's after an explicit Stop, finds nothing to join. Call it
  // from another thread: the loop cannot join itself.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace vesk::initial
