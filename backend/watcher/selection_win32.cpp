#include "backend/watcher/selection.h"

namespace vesk::watcher {

// Windows reports no selections: the mouse is watched.
std::unique_ptr<SelectionSource> NewSelectionSource() { return nullptr; }

}  // namespace vesk::watcher
