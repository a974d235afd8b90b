#pragma once
// Process-wide state the product defines as such: the run mode and the listen
// switch. The settings document lives in backend/config/store.h. Everything else
// is handed to the parts that use it (see App::Startup).
#include <string>

namespace vesk::state {

// "build" unless the command line said "dev" (any other value counts as "build").
void SetRunMode(const std::string& mode);
std::string RunMode();
bool IsDev();

// On at every launch; set only by the page (SwitchListenState).
void SetListenSwitch(bool on);
bool ListenSwitch();

}  // namespace vesk::state
