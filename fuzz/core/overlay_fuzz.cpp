// Overlay decoding of arbitrary text onto a loaded document, then the text form
// of the result must decode again to the same document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vesk::config::SettingsForm base = [] {
    vesk::config::SettingsForm d;
    (void)d.Decode(R"({"meta":{"version":"3.0.0"},"common":{"theme":"light","customCursor":{"1":{"2":{"a":true}}}},
      "windowProperty":{"size":{"width":300,"height":620},"activeEngines":["google"]},
      "transServices":[{"name":"google","form":{"key":"k"}}],"ttsServices":[{"name":"t"}],
      "hotkey":{"translate":"Ctrl+P","sections":[{"label":"l"}]}})");
    return d;
  }();
  vesk::config::SettingsForm doc = base;
  (void)doc.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text = doc.ToText();
  vesk::config::SettingsForm again;
  if (again.Decode(text)) std::abort();  // our own text form must always decode
  if (again.ToText() != text) std::abort();
  return 0;
}
