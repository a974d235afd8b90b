#pragma once
// What a registered hotkey does when it fires.
#include <functional>
#include <string>

namespace vesk::services {

// The hotkey handler: runs on the hotkey thread, pauses 500 ms, then acts by name.
// The capturing actions run on tasks of their own; it does not wait for them.
void HandleHotkeyEvent(const std::string& name);

// Captures the selection, hands it to AddTransTask(engine, text), then calls then.
void CopyAndTrans(const std::string& engine, const std::function<void()>& then);
// Captures the selection and asks the page to pronounce it when it is not empty.
void CopyAndPronounce();

}  // namespace vesk::services
