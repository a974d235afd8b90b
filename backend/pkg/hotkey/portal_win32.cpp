#include "backend/pkg/hotkey/desktop.h"

namespace vesk::hotkey {

// Windows binds hotkeys through RegisterHotKey.
std::unique_ptr<DesktopShortcuts> NewDesktopShortcuts() { return nullptr; }

}  // namespace vesk::hotkey
