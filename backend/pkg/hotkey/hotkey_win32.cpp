// Hotkeys registered without a window: the OS posts WM_HOTKEY to the queue of the
// thread that registered them, so that thread alone registers, releases and reads.
// Other threads reach it through a private thread message.
#include <windows.h>
// The interface's GetMessage, not the A/W macro of the same name.
#undef GetMessage

#include <atomic>

#include "backend/pkg/hotkey/hotkey.h"

namespace vesk::hotkey {
namespace {

constexpr UINT kHotkeyMessage = 0x312;
static_assert(kHotkeyMessage == WM_HOTKEY);
// Wakes GetMessage so that waiting requests are served.
constexpr UINT kWakeMessage = WM_APP + 0x2B1;

class Win32Hotkeys final : public Native {
 public:
  void Attach() override {
    // A thread has a message queue only once it calls a message function; until
    // then PostThreadMessage to it fails and wake-ups would be lost.
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_.store(GetCurrentThreadId());
  }

  bool RegisterGlobalHotkey(std::int32_t id, std::uint16_t vk, std::uint8_t modifiers) override {
    return RegisterHotKey(nullptr, id, modifiers, vk) != 0;
  }

  bool UnregisterGlobalHotkey(std::int32_t id) override {
    return UnregisterHotKey(nullptr, id) != 0;
  }

  Message GetMessage() override {
    if (quit_.load()) return {Message::kQuit, 0};
    MSG msg;
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) return {Message::kQuit, 0};
    // An error result (-1) does not end the loop.
    if (got == -1) return {Message::kOther, 0};
    if (msg.message == kHotkeyMessage)
      return {Message::kHotkey, static_cast<std::int32_t>(msg.wParam)};
    if (msg.message == kWakeMessage) return {quit_.load() ? Message::kQuit : Message::kWake, 0};
    return {Message::kOther, 0};
  }

  void Wake() override {
    // Before Attach there is nobody to wake: the loop serves waiting requests
    // before it first blocks.
    if (const DWORD thread = thread_.load()) PostThreadMessageA(thread, kWakeMessage, 0, 0);
  }

  void Quit() override {
    quit_.store(true);
    Wake();
  }

 private:
  std::atomic<DWORD> thread_{0};
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<Native> NewNative() { return std::make_unique<Win32Hotkeys>(); }

}  // namespace vesk::hotkey
