#include "backend/engines/speech/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/support/stub_server.h"

namespace vesk::engines::speech {
namespace {

using test::ScopedEndpoint;
using test::StubServer;

class SpeechTest : public ::testing::Test {
 protected:
  StubServer stub;
  ScopedEndpoint endpoint{"YOUDAO_TTS", stub.Origin()};
};

TEST_F(SpeechTest, AsksForTheEscapedTextInChinese) {
  stub.Reply(200, "mp3", "audio/mpeg");
  const std::pair<std::string, std::string> cases[] = {
      {"a b 你好", "le=zh&audio=a+b+%E4%BD%A0%E5%A5%BD"},
      {"x&le=en", "le=zh&audio=x%26le%3Den"},
      {"", "le=zh&audio="},
  };
  for (const auto& [text, query] : cases) {
    EXPECT_EQ(TTS(text), "bXAz");
    const auto seen = stub.Requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/dictvoice");
    EXPECT_EQ(seen.Query(), query);
  }
}

TEST_F(SpeechTest, ReturnsTheBodyAsStandardBase64WhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {200, "abc", "YWJj"},
      {200, "a", "YQ=="},
      {200, "ab", "YWI="},
      {200, "", ""},
      {200, std::string("\x00\xff\xfe\xfb", 4), "AP/++w=="},
      {404, "not found", "bm90IGZvdW5k"},
  };
  for (const auto& c : cases) {
    stub.Reply(c.status, c.body, "audio/mpeg");
    EXPECT_EQ(TTS("t"), c.want) << c.body;
  }
  // Long audio stays on one line.
  stub.Reply(200, std::string(1 << 20, 'x'), "audio/mpeg");
  const std::string big = TTS("t");
  EXPECT_EQ(big.size(), 4 * (((1u << 20) + 2) / 3));
  EXPECT_EQ(big.find('\n'), std::string::npos);
}

TEST_F(SpeechTest, FailuresGiveTheEmptyText) {
  stub.SetHandler([this](const httplib::Request&, httplib::Response& res) { stub.Endless(res); });
  EXPECT_EQ(TTS("t"), "");
  ScopedEndpoint gone{"YOUDAO_TTS", [] {
                        StubServer closed;
                        return closed.Origin();
                      }()};
  EXPECT_EQ(TTS("t"), "");
}

}  // namespace
}  // namespace vesk::engines::speech
