/*
 * Turns the recogniser's raw lines into paragraphs and maps language codes to pack names.
 * JoinLines cuts the text at newlines, and CleanLine decodes each piece and reduces its blanks.
 * The paragraph is gathered as code points, because the spacing rules compare whole characters,
 * and becomes UTF-8 again when it is flushed.
 */
#include "backend/pkg/ocr/ocr.h"

#include <algorithm>
#include <string_view>

#include "backend/common/utf8.h"

namespace vesk::ocr {
namespace {

// Decodes the code point at s[i] and moves i past it; a broken byte reads as itself.
char32_t Next(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE4 >> 4 is 14, so three bytes. A stray
  // continuation byte matches no pattern and counts as one.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end shrinks to its lead byte, which keeps the loop below inside s.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // Each further byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Scripts written without blanks between words: Chinese, Japanese kana, and
// the full-width punctuation they use.
bool Unspaced(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

std::vector<char32_t> Points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(Next(s, i));
  return out;
}

// The ideographic space 0x3000 also lies in an Unspaced range, so CleanLine must test for a blank
// first.
bool Blank(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == 0x3000; }

// One line: runs of blanks made one, dropped at the ends and between two unspaced characters.
std::vector<char32_t> CleanLine(std::string_view line) {
  const std::vector<char32_t> in = Points(line);
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < in.size();) {
    if (!Blank(in[i])) {
      out.push_back(in[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < in.size() && Blank(in[end])) ++end;
    // One unspaced neighbour is not enough to drop the blank: "中 文" loses it, "中 a" keeps it.
    if (!out.empty() && end < in.size() && !(Unspaced(out.back()) && Unspaced(in[end])))
      out.push_back(' ');
    i = end;
  }
  return out;
}

}  // namespace

std::string PackLanguages(const std::string& srcLang) {
  static const std::pair<const char*, const char*> kPacks[] = {{"zh", "chi_sim+eng"},
                                                               {"zh-Hans", "chi_sim+eng"},
                                                               {"zh-CN", "chi_sim+eng"},
                                                               {"zh-Hant", "chi_tra+eng"},
                                                               {"zh-TW", "chi_tra+eng"},
                                                               {"en", "eng"},
                                                               {"ja", "jpn+eng"},
                                                               {"ko", "kor+eng"},
                                                               {"fr", "fra"},
                                                               {"de", "deu"},
                                                               {"ru", "rus+eng"},
                                                               {"es", "spa"},
                                                               {"it", "ita"},
                                                               {"pt", "por"}};
  // The match is exact, so "auto" and unlisted codes such as "en-US" get the default below.
  for (const auto& [code, packs] : kPacks)
    if (srcLang == code) return packs;
  return "chi_sim+eng";
}

std::string PackPackage(const std::string& pack) {
  std::string name = "tesseract-ocr-" + pack;
  std::ranges::replace(name, '_', '-');
  return name;
}

std::string JoinLines(const std::string& raw) {
  std::string out;
  std::vector<char32_t> para;
  auto flush = [&] {
    if (para.empty()) return;
    // The newline goes before each later paragraph, so the result never ends with one.
    if (!out.empty()) out += '\n';
    for (char32_t c : para) AppendUtf8(out, c);
    para.clear();
  };
  std::size_t at = 0;
  // With <=, empty input or a final newline gives one more empty line, which is harmless since
  // flush ignores an empty paragraph.
  while (at <= raw.size()) {
    std::size_t nl = raw.find('\n', at);
    if (nl == std::string::npos) nl = raw.size();
    std::vector<char32_t> line = CleanLine(std::string_view(raw).substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) {
      flush();
      continue;
    }
    // Stricter than within a line: a single unspaced side is enough to join without a space.
    if (!para.empty() && !Unspaced(para.back()) && !Unspaced(line.front())) para.push_back(' ');
    para.insert(para.end(), line.begin(), line.end());
  }
  // Text that does not end in a newline still has its last paragraph pending here.
  flush();
  return out;
}

Recognizer& Shared() {
  static Recognizer* shared = new Recognizer();  // used by tasks until the process ends
  return *shared;
}

}  // namespace vesk::ocr
