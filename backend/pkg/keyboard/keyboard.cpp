/*
 * Maps key names to virtual-key codes and turns a shortcut into an ordered list of transitions,
 * which Press hands to the process's shared injector.
 */
#include "backend/pkg/keyboard/keyboard.h"

#include "backend/common/native.h"

namespace vesk::keyboard {

// "cmd" gives the same code as "ctrl", so either name presses the same key.
std::int32_t ModifierCode(const std::string& name) {
  if (name == "ctrl" || name == "cmd") return 0x11;
  if (name == "shift") return 0x10;
  if (name == "alt") return 0x12;
  return 0;
}

std::int32_t KeyCode(const std::string& name) {
  if (name == "c") return 0x43;
  if (name == "v") return 0x56;
  if (name == "a") return 0x41;
  if (name == "insert") return 0x2D;
  return 0;
}

// An unknown name stays in the list as code 0. "c" with "ctrl" yields 0x11 down, 0x43 down, 0x43
// up, 0x11 up.
std::vector<KeyInput> PressInputs(const std::string& key,
                                  const std::vector<std::string>& modifiers) {
  std::vector<std::uint16_t> codes;
  for (const auto& m : modifiers) codes.push_back(static_cast<std::uint16_t>(ModifierCode(m)));
  codes.push_back(static_cast<std::uint16_t>(KeyCode(key)));
  std::vector<KeyInput> inputs;
  for (auto code : codes) inputs.push_back({code, false});
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) inputs.push_back({*it, true});
  return inputs;
}

Injector& Native() { return native::Shared<Injector>(NewNative); }

void Press(const std::string& key, const std::vector<std::string>& modifiers) {
  Native().Send(PressInputs(key, modifiers));
}

}  // namespace vesk::keyboard
