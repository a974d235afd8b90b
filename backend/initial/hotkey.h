#pragma once
#include <chrono>

namespace vesk::hotkey {
class Registry;
}

namespace vesk::initial {

// The hotkey start-up task: starts a thread that waits 2 seconds, registers every
// non-empty binding of the hotkey section and runs the hotkey message loop. Returns at once.
void Hotkey();

// The body of that thread over the given registry; returns only when its loop ends.
void RunHotkeyTask(hotkey::Registry& registry, std::chrono::milliseconds wait);

}  // namespace vesk::initial
