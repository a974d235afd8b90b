#pragma once

namespace vesk::initial {

// The hotkey start-up task: starts a thread that waits 2 seconds, registers every
// non-empty binding of the hotkey section and runs the hotkey message loop. Returns at once.
void Hotkey();

}  // namespace vesk::initial
