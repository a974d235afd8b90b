// Key injection with SendInput: all transitions of a press in one call, so no
// real key press can fall between them.
#include <windows.h>

#include <vector>

#include "backend/pkg/keyboard/keyboard.h"

namespace vesk::keyboard {
namespace {

class SendInputInjector final : public Injector {
 public:
  void Send(const std::vector<KeyInput>& inputs) override {
    if (inputs.empty()) return;
    std::vector<INPUT> records(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      INPUT& in = records[i];
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = inputs[i].vk;
      in.ki.wScan = 0;
      in.ki.dwFlags = inputs[i].up ? KEYEVENTF_KEYUP : 0;
      in.ki.time = 0;
      in.ki.dwExtraInfo = 0;
    }
    // The count of inserted events is not examined: a refused injection looks
    // like an application that copied nothing.
    SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT));
  }
};

}  // namespace

std::unique_ptr<Injector> NewNative() { return std::make_unique<SendInputInjector>(); }

}  // namespace vesk::keyboard
