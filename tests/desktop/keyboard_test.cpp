// The transitions of a synthetic key press.
#include "backend/pkg/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include "backend/common/native.h"
#include "desktop/support/input_fakes.h"

namespace vesk::keyboard {
namespace {

// The flag in each input is true for a release. For "v" with shift and alt the order is shift,
// alt, v down, then v, alt, shift up, so the modifiers enclose the key. "cmd" gives ctrl's code
// 0x11.
TEST(KeyboardPress, ModifiersDownInOrderThenAllUpInReverse) {
  using V = std::vector<KeyInput>;
  struct Case {
    std::string key;
    std::vector<std::string> modifiers;
    V inputs;
  } cases[] = {
      {"c", {"cmd"}, V{{0x11, false}, {0x43, false}, {0x43, true}, {0x11, true}}},
      {"c", {"ctrl"}, V{{0x11, false}, {0x43, false}, {0x43, true}, {0x11, true}}},
      {"v",
       {"shift", "alt"},
       V{{0x10, false}, {0x12, false}, {0x56, false}, {0x56, true}, {0x12, true}, {0x10, true}}},
      {"a", {}, V{{0x41, false}, {0x41, true}}},
      // Names outside the tables give code 0, pressed and released like any other.
      {"x", {"win"}, V{{0, false}, {0, false}, {0, true}, {0, true}}},
      {"C", {"Ctrl"}, V{{0, false}, {0, false}, {0, true}, {0, true}}},
  };
  input_testing::RecordingInjector injector;
  // Puts the recorder in place of the process-wide injector for this scope, so the free function
  // Press reaches it.
  native::Replacement<Injector> replaced(injector);
  for (const auto& c : cases) {
    EXPECT_EQ(PressInputs(c.key, c.modifiers), c.inputs) << c.key;
    Press(c.key, c.modifiers);
    ASSERT_FALSE(injector.Sent().empty());
    EXPECT_EQ(injector.Sent().back(), c.inputs) << "one OS call for all transitions: " << c.key;
  }
  // One batch per row in total, so no press was split or sent twice.
  EXPECT_EQ(injector.Sent().size(), std::size(cases));
}

}  // namespace
}  // namespace vesk::keyboard
