#include "backend/watcher/watcher.h"

#include <mutex>
#include <thread>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/services/trans_task.h"
#include "backend/watcher/loop.h"

namespace vesk::watcher {

void ListenMouse(Shell* ctx) {
  static mouse::Queue queue(mouse::kQueueCapacity);
  std::thread([] { mouse::StartListener(queue); }).detach();
  Deps deps;
  deps.settings = [] { return config::Snapshot(); };
  deps.listenSwitch = [] { return state::ListenSwitch(); };
  deps.foreground = [] { return soft::Native().Describe(0); };
  deps.cursorInfo = [] { return cursor::GetCursorInfo(); };
  deps.isIBeam = [](std::uint64_t handle) { return cursor::Native().IsIBeam(handle); };
  deps.copy = [] { return pasteboard::CopyUntilValue(); };
  deps.translate = [](const std::string& engine, const std::string& text) {
    services::AddTransTask(engine, text);
  };
  deps.showWindow = [ctx] {
    if (Shell* shell = ctx ? ctx : state::GetShell()) shell->ShowWindow();
  };
  deps.emit = [](const std::string& name, const nlohmann::json& args) { state::Emit(name, args); };
  Watcher watcher(std::move(deps));
  for (;;) watcher.Run(queue);
}

void Start(Shell* ctx) {
  static std::once_flag once;
  std::call_once(once, [ctx] { std::thread([ctx] { ListenMouse(ctx); }).detach(); });
}

}  // namespace vesk::watcher
