// Application names compared with list entries in normal form.
#include <gtest/gtest.h>

#include "backend/utils/soft/soft.h"

namespace vesk::soft {
namespace {

// The suffix goes once and only from the very end: "a.exe.exe" keeps one ".exe", and
// "libreoffice.exe-bin" loses just its hyphen. A bare ".exe" stays whole.
TEST(Normalize, FoldsCaseBlanksHyphensAndExe) {
  const std::pair<const char*, const char*> cases[] = {
      {"Google Chrome", "googlechrome"},
      {"google-chrome", "googlechrome"},
      {"MSEDGE.EXE", "msedge"},
      {"a.exe.exe", "a.exe"},
      {".exe", ".exe"},
      {"libreoffice.exe-bin", "libreoffice.exebin"},
      {"Vesk翻译 - 快、准、稳", "vesk翻译快、准、稳"},
      {"小绿鲸英文文献阅读器", "小绿鲸英文文献阅读器"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Normalize(in), out) << in;
}

TEST(AppName, MatchesEitherNameButNeverAnEmptyOne) {
  const AppName chrome{"chrome", "Google-chrome", false};
  EXPECT_TRUE(chrome.Is("Google Chrome"));
  // Matches the first name; "Google Chrome" above matches the second, as both sides fold to
  // "googlechrome".
  EXPECT_TRUE(chrome.Is("chrome.exe"));
  EXPECT_FALSE(chrome.Is("Chromium"));
  const AppName blank{};
  EXPECT_FALSE(blank.Is(""));
  // Folds to an empty string, which must not equal the blank names.
  EXPECT_FALSE(blank.Is(" - "));
  EXPECT_TRUE(blank.Empty());
  EXPECT_FALSE(AppName({"", "", true}).Empty());
}

}  // namespace
}  // namespace vesk::soft
