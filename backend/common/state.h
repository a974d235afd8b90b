#pragma once
// Process-wide state shared by the subsystems: the shell context, the run mode
// and the listen switch. The settings document lives in backend/config/store.h,
// the task queue in backend/engines/threadPool/pool.h.
#include <string>

#include <nlohmann/json.hpp>

#include "backend/common/shell.h"

namespace vesk::state {

// The shell context; null until start-up stores it. The shell outlives every user.
void SetShell(Shell* shell);
Shell* GetShell();

// Emits through the stored shell context; without one the event is dropped.
void Emit(const std::string& name, const nlohmann::json& args = nlohmann::json::array());

// "build" unless the command line said "dev" (any other value counts as "build").
void SetRunMode(const std::string& mode);
std::string RunMode();
bool IsDev();

// On at every launch; set only by the page (SwitchListenState).
void SetListenSwitch(bool on);
bool ListenSwitch();

}  // namespace vesk::state
