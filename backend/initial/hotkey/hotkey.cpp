#include "backend/initial/hotkey/hotkey.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backend/common/log.h"
#include "backend/config/store.h"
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

HotkeyLoop::HotkeyLoop(hotkey::Registry& registry, std::chrono::milliseconds wait,
                       hotkey::Handler handler, std::function<void()> registered)
    : thread_([&registry, wait, handler = std::move(handler),
               registered = std::move(registered)](std::stop_token stop) {
        RunHotkeyTask(registry, wait, handler, stop, registered);
      }) {}

void HotkeyLoop::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace vesk::initial
