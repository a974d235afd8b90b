// The left button's key-state word as GetKeyState gives it: negative while the
// button is down, the low bit flipped on every press.
#include <windows.h>

#include "backend/utils/mouse/mouse.h"

namespace vesk::mouse {
namespace {

class Win32KeyState final : public KeyState {
 public:
  std::int16_t LeftButton() override { return static_cast<std::int16_t>(GetKeyState(VK_LBUTTON)); }
};

}  // namespace

std::unique_ptr<KeyState> NewNative() { return std::make_unique<Win32KeyState>(); }

}  // namespace vesk::mouse
