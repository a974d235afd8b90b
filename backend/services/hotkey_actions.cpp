/*
 * Carries out a fired hotkey by its name. Translating and pronouncing first capture the selection
 * through the pasteboard, on detached threads so that the hotkey thread is not held up; showing
 * the window happens directly on the calling thread. Results go to AddTransTask, the shell or an
 * emitted event, and an unknown name does nothing after the pause.
 */
#include "backend/services/hotkey_actions.h"

#include <chrono>
#include <thread>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/services/trans_task.h"

namespace vesk::services {
namespace {

void ShowWindow() {
  if (Shell* shell = state::GetShell()) shell->ShowWindow();
}

}  // namespace

void CopyAndTrans(const std::string& engine, const std::function<void()>& then) {
  std::string text = pasteboard::CopyUntilValue();
  // Empty text is passed on too, unlike in CopyAndPronounce, and the window still comes up through
  // then.
  AddTransTask(engine, text);
  if (then) then();
}

void CopyAndPronounce() {
  std::string text = pasteboard::CopyUntilValue();
  if (!text.empty()) state::Emit("pronounce", nlohmann::json::array({text}));
}

void HandleHotkeyEvent(const std::string& name) {
  log::Line("Global hotkey name is :", name);
  // The user is most likely still holding the combination; a copy key press now
  // would arrive with their modifiers mixed in.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (name == "translate") {
    std::thread([] { CopyAndTrans("all", ShowWindow); }).detach();
  } else if (name == "pronounce") {
    std::thread([] { CopyAndPronounce(); }).detach();
  } else if (name == "showWindow") {
    ShowWindow();
  } else if (name == "runPause") {
    auto doc = config::Snapshot();
    if (!doc->windowProperty) {
      log::Line("runPause: no windowProperty section, nothing to switch");
      return;
    }
    // The new state is computed here from the snapshot and only announced by the event; the
    // configuration itself is not written.
    bool flipped = !doc->windowProperty->listenState;
    std::thread([flipped] {
      state::Emit("updateHomeProperty", nlohmann::json::array({{{"listenState", flipped}}}));
    }).detach();
  }
}

}  // namespace vesk::services
