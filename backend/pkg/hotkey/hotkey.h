#pragma once
// Global hotkeys: the hotkey string syntax, the registrations under their names,
// and the hand-off of every registration to the hotkey thread.
#include <string>

#include "backend/common/error.h"

namespace vesk::hotkey {

// Registers or re-registers the hotkey under name (a hotkey member key such as
// "translate"). Runs on the hotkey thread; the caller waits for the outcome.
Error RegisterHotkey(const std::string& name, const std::string& keys);

}  // namespace vesk::hotkey
