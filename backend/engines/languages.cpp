/*
 * Finds the script a text is written in, chooses the translation direction from it, and maps
 * language codes to those of an engine. Detect decodes the UTF-8 text and counts letters by
 * script; Choose compares its answer with the target's script to decide whether the second
 * language takes over. Target and Source then look the task's codes up in a table such as TableOf
 * returns. Nothing here keeps state between calls beyond constant tables.
 */
#include "backend/engines/languages.h"

#include <array>
#include <cstdint>

#include "backend/config/descriptor.h"

namespace vesk::engines::lang {
namespace {

// The order is a contract: the values index both count and kCodes in Detect, so a new script needs
// its code at the same position. kNone equals kScripts, one past the end, and must never be used
// as an index.
enum Script { kHan, kKana, kHangul, kCyrillic, kLatin, kArabic, kThai, kScripts, kNone = kScripts };

Script ScriptOf(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return kLatin;
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented letters.
  if (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) return kLatin;
  if (c >= 0x1E00 && c <= 0x1EFF) return kLatin;
  if (c >= 0x400 && c <= 0x52F) return kCyrillic;
  if ((c >= 0x620 && c <= 0x64A) || (c >= 0x66E && c <= 0x6D3) || (c >= 0x750 && c <= 0x77F) ||
      (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC))
    return kArabic;
  if (c >= 0xE01 && c <= 0xE30) return kThai;  // consonants and leading vowels
  if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
      (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D))
    return kKana;
  if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E))
    return kHangul;
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F))
    return kHan;
  return kNone;
}

// Decodes one UTF-8 sequence at text[i]; a broken one yields U+FFFD for one byte.
char32_t Next(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The leading bits give the number of continuation bytes; 4 marks a byte that cannot start a
  // sequence, such as a stray continuation byte.
  const std::size_t extra = b < 0x80           ? 0
                            : (b >> 5) == 0x6  ? 1
                            : (b >> 4) == 0xE  ? 2
                            : (b >> 3) == 0x1E ? 3
                                               : 4;
  if (extra == 0) {
    ++i;
    return b;
  }
  if (extra == 4 || i + extra >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07. For E4 B8 AD, c goes
  // from 0x4 to 0x138 to 0x4E2D.
  char32_t c = b & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      // Only the first byte is skipped, so a valid character right after a broken sequence is
      // still decoded. Every path moves i forward, which is what ends Detect's loop.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += 1 + extra;
  return c;
}

// Wider than Detect's answers: "fr" and "de" share kLatin with "en", so Choose can compare scripts
// where the codes differ. An unlisted code gives kNone.
Script ScriptOfCode(const std::string& code) {
  static const std::map<std::string, Script> scripts{
      {"zh", kHan},      {"zh-Hant", kHan}, {"ja", kKana},   {"ko", kHangul},
      {"ru", kCyrillic}, {"en", kLatin},    {"fr", kLatin},  {"de", kLatin},
      {"es", kLatin},    {"pt", kLatin},    {"it", kLatin},  {"vi", kLatin},
      {"id", kLatin},    {"tr", kLatin},    {"ar", kArabic}, {"th", kThai},
  };
  const auto it = scripts.find(code);
  return it == scripts.end() ? kNone : it->second;
}

Result<std::string> Lookup(const Table& table, const std::string& code, bool target) {
  const auto it = table.find(code);
  if (it == table.end())
    return Error(target ? Error::Kind::kUnsupportedTarget : Error::Kind::kUnsupportedSource,
                 std::string("error：不支持的") + (target ? "目标语言" : "源语言") + "：" + code);
  return it->second;
}

}  // namespace

std::string Detect(std::string_view text) {
  std::array<std::size_t, kScripts> count{};
  for (std::size_t i = 0; i < text.size();) {
    const Script s = ScriptOf(Next(text, i));
    if (s != kNone) ++count[s];
  }
  // Japanese writes Han letters between its kana; Chinese never uses kana.
  if (count[kKana] > 0) {
    // For 日本語です the counts are three Han and two kana; they become five kana and no Han, giving
    // "ja" where the plain majority would say "zh".
    count[kKana] += count[kHan];
    count[kHan] = 0;
  }
  static constexpr const char* kCodes[kScripts] = {"zh", "ja", "ko", "ru", "en", "ar", "th"};
  std::size_t best = 0;
  const char* code = "";
  for (int s = 0; s < kScripts; ++s) {
    // Two Han and two Latin letters tie and clear the code, but a later script with three still
    // wins, since best stays at two.
    if (count[s] > best) {
      best = count[s];
      code = kCodes[s];
    } else if (count[s] == best && best > 0) {
      code = "";  // a tie decides nothing
    }
  }
  return code;
}

Direction Choose(std::string_view text, const std::string& srcLang, const std::string& tarLang,
                 const std::string& secondLang) {
  Direction d;
  d.sl = srcLang.empty() ? "auto" : srcLang;
  d.tl = tarLang.empty() ? "zh" : tarLang;
  const std::string second = secondLang.empty() ? "en" : secondLang;
  // An explicit source switches detection off, and the target stays as set even if both are the
  // same.
  if (d.sl != "auto") {
    d.from = d.sl;
    return d;
  }
  d.from = Detect(text);
  const Script written = d.from.empty() ? kNone : ScriptOfCode(d.from);
  // A Chinese text with target "zh" goes to the second language, by default "en". Without the
  // kNone test, an undecided text would match a target of unlisted script. d.sl stays "auto" even
  // when the language was detected.
  if (written != kNone && written == ScriptOfCode(d.tl)) d.tl = second;
  return d;
}

const Table& TableOf(std::string_view engine) {
  // Static, because a reference to it is returned.
  static const Table none;
  const config::Descriptor* d = config::DescriptorOf(engine);
  return d == nullptr ? none : d->languages;
}

Result<std::string> Target(const Table& table, const threadPool::Kwargs& kwargs) {
  const auto tl = kwargs.find("tl");
  // A missing "tl" is looked up as an empty code; unlike the source, the target has no automatic
  // fallback.
  return Lookup(table, tl == kwargs.end() ? std::string() : tl->second, true);
}

Result<std::string> Source(const Table& table, const threadPool::Kwargs& kwargs,
                           const std::string& autoCode) {
  const auto sl = kwargs.find("sl");
  // autoCode is returned as given, without a lookup, so it must already be in the engine's own
  // form.
  if (sl == kwargs.end() || sl->second.empty() || sl->second == "auto") return autoCode;
  return Lookup(table, sl->second, false);
}

}  // namespace vesk::engines::lang
