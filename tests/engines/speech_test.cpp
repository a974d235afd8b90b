/*
 * Drives TTS() against a loopback stub and checks both ends of the exchange: the request the stub
 * recorded and the Base64 text handed back. The fixture leads the engine to the stub through its
 * endpoint variable, and a test sets the stub's answer before it calls TTS().
 */
#include "backend/engines/speech/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/config/store.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::speech {
namespace {

using test::ScopedEndpoint;
using test::StubServer;

class SpeechTest : public ::testing::Test {
 protected:
  StubServer stub;
  // Must follow stub, since its initialiser calls stub.Origin().
  ScopedEndpoint endpoint{"YOUDAO_TTS", stub.Origin()};
};

// Publishes a whole new form with just the source language set, so nothing carries over from an
// earlier case.
void ChooseSource(const std::string& srcLang) {
  config::SettingsForm doc;
  doc.common = config::Common{};
  doc.common->srcLang = srcLang;
  config::Publish(std::move(doc));
}

TEST_F(SpeechTest, AsksForTheEscapedTextInItsLanguage) {
  stub.Reply(200, "mp3", "audio/mpeg");
  const struct {
    std::string srcLang, text, query;
  } cases[] = {
      {"auto", "a b 你好你好", "le=zh&audio=a+b+%E4%BD%A0%E5%A5%BD%E4%BD%A0%E5%A5%BD"},
      {"auto", "x&le=zh", "le=en&audio=x%26le%3Dzh"},
      {"auto", "こんにちは", "le=jap&audio=%E3%81%93%E3%82%93%E3%81%AB%E3%81%A1%E3%81%AF"},
      {"auto", "Привет",
       "le=zh&audio=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},  // no voice: as before
      {"auto", "", "le=zh&audio="},
      {"ko", "abc", "le=ko&audio=abc"},  // a chosen source wins over the letters
  };
  for (const auto& [srcLang, text, query] : cases) {
    ChooseSource(srcLang);
    // "bXAz" is the Base64 of the stub's three-byte body "mp3".
    EXPECT_EQ(TTS(text), "bXAz");
    // The stub keeps the requests of earlier cases too, so the last one belongs to this call.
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
  // Four characters per started group of three bytes: 1048576 bytes make 349526 groups, so 1398104
  // characters with padding.
  EXPECT_EQ(big.size(), 4 * (((1u << 20) + 2) / 3));
  EXPECT_EQ(big.find('\n'), std::string::npos);
}

TEST_F(SpeechTest, FailuresGiveTheEmptyText) {
  // This body never ends, so TTS() has to give up on it by itself.
  stub.SetHandler([this](const httplib::Request&, httplib::Response& res) { stub.Endless(res); });
  EXPECT_EQ(TTS("t"), "");
  // The lambda's server is destroyed as it returns, which leaves an origin where nothing listens.
  // This inner endpoint overrides the fixture's until the test ends.
  ScopedEndpoint gone{"YOUDAO_TTS", [] {
                        StubServer closed;
                        return closed.Origin();
                      }()};
  EXPECT_EQ(TTS("t"), "");
}

}  // namespace
}  // namespace vesk::engines::speech
