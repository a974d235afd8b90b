#include "backend/common/clip.h"

namespace vesk {

std::string Clip(const std::string& text, std::size_t max) {
  static constexpr char kMark[] = "…";  // 3 bytes
  if (text.size() <= max) return text;
  std::size_t cut = max > 3 ? max - 3 : 0;
  // Back to the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + kMark;
}

}  // namespace vesk
