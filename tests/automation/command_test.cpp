// The commands other programs send: the channel's messages (anything may
// arrive there), vesk-translator: links, and the text bound they share.
#include "backend/services/automation/command.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::automation {
namespace {

TEST(Command, EveryCommandSurvivesTheChannel) {
  const Command cases[] = {
      {"show", std::nullopt},
      {"show", "你好\n\"world\"\t\\"},
      {"selection", std::nullopt},
      {"screenshot", std::nullopt},
      {"screenshot-ocr", std::nullopt},
      {"listen", "toggle"},
      {"listen", "off"},
      {"quit", std::nullopt},
  };
  for (const Command& c : cases) {
    auto back = Decode(Encode(c));
    ASSERT_FALSE(back.err) << Encode(c) << ": " << back.err.message();
    EXPECT_EQ(back.value, c) << Encode(c);
  }
  // What a plain start sends.
  EXPECT_EQ(Decode("show").value, (Command{"show", std::nullopt}));
}

TEST(Command, GarbageIsRefusedWithAReason) {
  const std::string cases[] = {
      "",
      "shoW",
      std::string("\x00\x01\xff", 3),
      "[\"show\"]",
      "{\"command\":1}",
      "{\"command\":\"rm -rf\"}",
      "{\"command\":\"listen\"}",
      "{\"command\":\"listen\",\"text\":\"maybe\"}",
      "{\"command\":\"quit\",\"text\":\"now\"}",
      "{\"command\":\"show\",\"text\":42}",
      "{\"command\":\"show\",\"text\":\"\xc3\x28\"}",  // not UTF-8
      "{\"command\":\"show\"",
      std::string(100000, '{'),
  };
  for (const std::string& m : cases) {
    auto got = Decode(m);
    EXPECT_TRUE(got.err) << m.substr(0, 60);
    EXPECT_FALSE(got.err.message().empty());
  }
}

TEST(Command, LinksBecomeShowOrSelection) {
  struct {
    const char* link;
    const char* name;  // nullptr: refused
    const char* text;  // nullptr: none
  } cases[] = {
      {"vesk-translator://translate?text=hello%20world", "show", "hello world"},
      {"vesk-translator://translate?text=%E4%BD%A0%E5%A5%BD", "show", "你好"},
      {"vesk-translator://translate/?lang=en&text=a+b%2Bc&text=second", "show", "a b+c"},
      {"VESK-TRANSLATOR://Translate?text=x#frag", "show", "x"},
      {"vesk-translator:translate?text=%zz%4", "show", "%zz%4"},
      {"vesk-translator://translate?text=%C3%28", "show", "\xEF\xBF\xBD("},
      {"vesk-translator://translate?text=", "show", nullptr},
      {"vesk-translator://translate", "show", nullptr},
      {"vesk-translator://selection", "selection", nullptr},
      {"vesk-translator://selection/?text=ignored", "selection", nullptr},
      {"vesk-translator://quit", nullptr, nullptr},
      {"vesk-translator://", nullptr, nullptr},
      {"http://translate?text=x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = FromLink(c.link);
    if (!c.name) {
      EXPECT_TRUE(got.err);
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value.name, c.name);
    EXPECT_EQ(got.value.text.value_or("<none>"), c.text ? c.text : "<none>");
  }
}

TEST(Command, LongTextsAreCutAtACharactersEdge) {
  // Three-byte characters: kMaxText is not a multiple of three, so a plain cut
  // would split one.
  std::string han;
  while (han.size() <= kMaxText + 10) han += "汉";
  std::string cut = CleanText(han);
  EXPECT_LE(cut.size(), kMaxText);
  EXPECT_GT(cut.size(), kMaxText - 3);
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(CleanText(cut), cut) << "valid UTF-8 throughout";

  // The same bound for a link, whose text is percent-encoded.
  std::string link = "vesk-translator://translate?text=";
  for (size_t i = 0; i < kMaxText; ++i) link += "%E6%B1%89";
  auto got = FromLink(link);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(*got.value.text, cut);

  // And for the channel: a longer text arrives cut.
  auto back = Decode(Encode({"show", han}));
  ASSERT_FALSE(back.err);
  EXPECT_EQ(*back.value.text, cut);
}

}  // namespace
}  // namespace vesk::automation
