// The hotkey string parser and the registration path behind it, over a native
// facility that records what it was asked to grab. Splitting must keep every
// piece (joining them again gives the input), lower-casing must be stable, and
// the grab must be exactly the key code and modifier bits of the lower-cased
// pieces, with no bits beyond the four modifiers.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "backend/pkg/hotkey/hotkey.h"

namespace {

using namespace vesk::hotkey;

struct Grab {
  std::int32_t id = -1;
  std::uint16_t vk = 0;
  std::uint8_t mods = 0;
};

// Accepts every grab: a refusal writes to standard error, which libFuzzer needs.
class RecordingNative final : public Native {
 public:
  explicit RecordingNative(Grab* last) : last_(last) {}
  void Attach() override {}
  bool RegisterGlobalHotkey(std::int32_t id, std::uint16_t vk, std::uint8_t mods) override {
    *last_ = {id, vk, mods};
    return true;
  }
  bool UnregisterGlobalHotkey(std::int32_t) override { return true; }
  Message GetMessage() override { return {Message::kQuit}; }
  void Wake() override {}
  void Quit() override {}

 private:
  Grab* last_;
};

std::string Joined(const Combo& c) {
  std::string s;
  for (const auto& m : c.modifiers) s += m + "+";
  return s + c.key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Registration diagnostics go to standard output; libFuzzer reports on standard error.
  return std::freopen("/dev/null", "w", stdout) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Grab last;
  static Registry* registry = [] {
    auto* r = new Registry(std::make_unique<RecordingNative>(&last));
    r->BindThread();
    return r;
  }();
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Combo combo = ToStandard(text);
  if (Joined(combo) != text) std::abort();
  const Combo lower = ToLower(combo);
  if (!(ToLower(lower) == lower) || lower.modifiers.size() != combo.modifiers.size()) std::abort();

  const std::string name = (data[0] & 2) ? "translate" : "ocr";
  const auto before = registry->IdOf(name);
  last = {};
  vesk::Error err = registry->RegisterHotkey(name, text);
  // A typing key alone is refused before the OS is asked.
  if (ModifierBits(lower.modifiers) == 0 && IsTypingKey(KeyCode(lower.key))) {
    if (!err || last.vk != 0 || last.mods != 0) std::abort();
    return 0;
  }
  if (last.vk != KeyCode(lower.key) || last.mods != ModifierBits(lower.modifiers) ||
      (last.mods & ~(kModAlt | kModControl | kModShift | kModWin)))
    std::abort();
  if (err) std::abort();
  // A name keeps its id across re-registrations.
  if (before && registry->IdOf(name) != before) std::abort();
  return 0;
}
