#include "backend/initial/hotkey.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/services/hotkey_actions.h"

namespace vesk::initial {
namespace {

std::string Capitalised(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

void RunHotkeyTask(hotkey::Registry& registry, std::chrono::milliseconds wait) {
  registry.BindThread();
  std::this_thread::sleep_for(wait);
  auto doc = config::Snapshot();
  for (const auto& [name, keys] : doc->hotkey.Bindings()) {
    if (keys.empty()) continue;
    if (Error err = registry.RegisterHotkey(name, keys)) {
      std::string text = err.message();
      if (!text.empty() && text.back() == '\n') text.pop_back();
      log::Line("Init hotkey error:", Capitalised(name), text);
    }
  }
  registry.SetHandler(services::HandleHotkeyEvent);
  registry.ListenEvent();
}

void Hotkey() {
  // One thread for the life of the process: the OS hands a grab's presses only to
  // the thread that made it.
  std::thread([] { RunHotkeyTask(hotkey::Default(), std::chrono::seconds(2)); }).detach();
}

}  // namespace vesk::initial
