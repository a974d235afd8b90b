#pragma once
// What both platforms' recognition tests read: the rendered cases (drawn on Linux by
// RenderText, kept as PNG in tests/ocr/fixtures/ for the Windows build, which has no
// Pango), the distance allowed, and a crafted oversized picture.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct RecognitionCase {
  const char* fixture;  // file in tests/ocr/fixtures/
  const char* text;     // drawn, lines split at "\n"
  const char* want;
  const char* font;  // a Pango description
  const char* lang;  // the settings' source language
  bool dark;
};

// Screen-sized text (11 pt is about 15 pixels), read with the settings' "auto".
inline const RecognitionCase kRecognitionCases[] = {
    {"english.png",
     "The quick brown fox jumps over the lazy dog.\nPack my box with five dozen jugs.",
     "The quick brown fox jumps over the lazy dog. Pack my box with five dozen jugs.",
     "Noto Sans CJK SC 11", "auto", false},
    {"dark.png", "Screenshots of videos and games\nhold text nobody can select.",
     "Screenshots of videos and games hold text nobody can select.", "Noto Sans CJK SC 10", "en",
     true},
    {"chinese.png", "今天天气很好，我们一起去公园散步。\n图片里的文字也能翻译。",
     "今天天气很好，我们一起去公园散步。图片里的文字也能翻译。", "Noto Sans CJK SC 12", "auto",
     false},
    {"paragraphs.png", "First paragraph here.\n\nSecond paragraph there.",
     "First paragraph here.\nSecond paragraph there.", "Noto Sans CJK SC 12", "en", false},
};

// Edit distance between two texts in code points.
inline int EditDistance(const std::string& a, const std::string& b) {
  auto points = [](const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = 0;
      for (int k = 0; k < len && i + k < s.size(); ++k)
        cp = cp << 8 | static_cast<unsigned char>(s[i + k]);
      out.push_back(cp);
      i += len;
    }
    return out;
  };
  const auto x = points(a), y = points(b);
  std::vector<int> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// The distance allowed: a tenth of the expected text, at least two.
inline int Allowed(const std::string& want) { return std::max(2, EditDistance(want, "") / 10); }

// A PNG of signature and header only, declaring width × height pixels: a few dozen
// bytes that would decode into gigabytes.
inline std::string PngDeclaring(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

}  // namespace vesk::test
