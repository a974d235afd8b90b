// Diagnostic lines and the cut applied to long error texts.
#include "backend/common/clip.h"

#include <gtest/gtest.h>

#include "backend/common/log.h"

namespace vesk {
namespace {

TEST(Clip, CutsAtACharacterBoundaryAndMarksTheCut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven byte", 10, "eleven …"},
      // "中" is three bytes: a cut inside it goes back to its start.
      {"ab中文字", 7, "ab…"},
      {"ab中文字", 8, "ab中…"},
      {std::string(100000, 'x'), kMaxText, std::string(kMaxText - 3, 'x') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clip(c.text, c.max), c.want) << c.text.substr(0, 20);
}

TEST(Clip, LogLinesAreCut) {
  ::testing::internal::CaptureStdout();
  log::Line("answer:", std::string(1 << 20, 'y'));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "answer: " + std::string(kMaxText - 3 - 8, 'y') + "…\n");
}

}  // namespace
}  // namespace vesk
