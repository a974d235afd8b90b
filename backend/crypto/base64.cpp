/*
 * Writes bytes as hexadecimal or Base64 text and reads Base64 back, using table lookups. The
 * decoding table is computed from the encoding alphabet at compile time, so the two directions
 * cannot drift apart.
 */
#include <array>

#include "backend/crypto/crypto.h"

namespace vesk::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1. That includes '=', so the decoder must deal with
// padding before it looks a character up.
constexpr std::array<signed char, 256> Reverse() {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}

}  // namespace

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The missing low bytes count as zero bits. The single byte "M" (0x4D) gives indexes 19 and
    // 16, hence "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  static constexpr auto kReverse = Reverse();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
  // Text without its padding is refused here; empty text passes and decodes to an empty string.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (clean.ends_with("=="))
    pad = 2;
  else if (clean.ends_with("="))
    pad = 1;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      // Padding counts only at the very end: in "TQ==" pad is 2, so positions 2 and 3 are
      // accepted. An '=' anywhere else reaches the table and fails.
      if (c == '=' && last && k >= 4 - pad) {
        v <<= 6;
        continue;
      }
      const signed char d = kReverse[static_cast<unsigned char>(c)];
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(d);
    }
    out += static_cast<char>(v >> 16);
    // Each '=' drops one byte of the last group, so "TQ==" yields one byte and a group with a
    // single '=' yields two.
    if (!last || pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (!last || pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace vesk::crypto
