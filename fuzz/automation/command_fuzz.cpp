// The commands other programs send: a channel message and a link, both taken
// from the same bytes. Whatever is accepted must be a known command with a text
// that is valid UTF-8 within the bound, and must cross the channel unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/services/automation/command.h"

using namespace vesk::automation;

namespace {

void Check(const Command& c) {
  if (c.text) {
    if (c.text->size() > kMaxText || CleanText(*c.text) != *c.text) std::abort();
  }
  auto back = Decode(Encode(c));
  if (back.err || !(back.value == c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (auto c = Decode(input); !c.err) Check(c.value);
  if (auto c = FromLink("vesk-translator://translate?text=" + input); !c.err) Check(c.value);
  if (auto c = FromLink(input); !c.err) Check(c.value);
  const std::string clean = CleanText(input);
  if (clean.size() > kMaxText || CleanText(clean) != clean) std::abort();
  return 0;
}
