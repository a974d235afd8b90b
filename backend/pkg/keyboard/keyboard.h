#pragma once
// Synthetic key presses into whatever application has the keyboard focus.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::keyboard {

// Windows virtual-key codes of the names the system presses; 0 when not known.
std::int32_t ModifierCode(const std::string& name);
std::int32_t KeyCode(const std::string& name);

// One key transition.
struct KeyInput {
  std::uint16_t vk = 0;
  bool up = false;
  bool operator==(const KeyInput&) const = default;
};

// The OS input injection. Send delivers all transitions in one go, in order.
class Injector {
 public:
  virtual ~Injector() = default;
  virtual void Send(const std::vector<KeyInput>& inputs) = 0;
};

// The injection of this platform (XTest, SendInput), safe from any thread.
std::unique_ptr<Injector> NewNative();
// The process's injection, or a test's native::Replacement<Injector>.
Injector& Native();

// The transitions of a press: each modifier down in order, the key down, then all
// up in reverse order.
std::vector<KeyInput> PressInputs(const std::string& key,
                                  const std::vector<std::string>& modifiers);
// Sends PressInputs through the current injection. The outcome is not examined.
void Press(const std::string& key, const std::vector<std::string>& modifiers);

}  // namespace vesk::keyboard
