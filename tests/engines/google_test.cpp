#include "backend/engines/google/google.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "backend/engines/request.h"
#include "engines/support/recording_proxy.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::google {
namespace {

using test::FixedSystemProxy;
using test::RecordingProxy;
using test::ScopedEndpoint;
using test::StubServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Result<proxy::Setting> Off() { return proxy::Setting{"", false}; }

class GoogleTest : public ::testing::Test {
 protected:
  Result<std::string> Run(const std::string& text = "hi") {
    ::testing::internal::CaptureStdout();
    auto r = Translate(text, {{"tl", "en"}, {"sl", "ja"}}, config::Service());
    logged = ::testing::internal::GetCapturedStdout();
    return r;
  }

  StubServer stub;
  ScopedEndpoint endpoint{"GOOGLE", stub.Origin()};
  FixedSystemProxy system{Off()};
  std::string logged;
};

TEST_F(GoogleTest, SendsTheQueryWithBothLanguagesNullBodyAndHeaderTable) {
  stub.Reply(200, R"({"sentences":[{"trans":"x"},{"src":"y"}]})");
  ASSERT_TRUE(Run("a b&c=d 你好/?"));
  ASSERT_EQ(stub.Count(), 1u);
  const auto seen = stub.Requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/translate_a/single");
  EXPECT_EQ(seen.Query(),
            "client=gtx&sl=ja&tl=en&dj=1&dt=t&dt=bd&dt=qc&dt=rm&dt=ex&dt=at&dt=ss&dt=rw&dt=ld"
            "&key=870&q=a+b%26c%3Dd+%E4%BD%A0%E5%A5%BD%2F%3F");
  EXPECT_EQ(seen.body, "null");
  EXPECT_EQ(seen.Header("Content-Type"), "html/text");
  EXPECT_EQ(seen.Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/92.0.4515.107 Safari/537.36");
  EXPECT_EQ(seen.Header("Referer"), "https://translate.google.com/");
  EXPECT_EQ(seen.SentHeaderNames(), (std::vector<std::string>{"Content-Length", "Content-Type",
                                                              "Host", "Referer", "User-Agent"}));
}

TEST_F(GoogleTest, AnswersAndTheirResults) {
  struct Case {
    std::string name;
    int status;
    std::string answer;
    std::string want;  // result, or the error text / its start
    bool ok;
    bool exact = true;  // whole error text, not its start
    bool logsBody = false;
  };
  const std::string noResult = "error：没有翻译结果";
  const Case cases[] = {
      {"three sentences", 200,
       R"({"sentences":[{"trans":"A","orig":"a"},{"trans":"B"},{"translit":"Bi"}],"dict":[1,"x"]})",
       "AB", true},
      {"only one sentence", 200, R"({"sentences":[{"trans":"A"}]})", "", true},
      {"empty object", 200, "{}", noResult, false},
      {"empty sentences", 200, R"({"sentences":[]})", noResult, false},
      {"null answer", 200, "null", noResult, false},
      {"null sentences", 200, R"({"sentences":null})", noResult, false},
      {"trans not a text is skipped", 200,
       R"({"sentences":[{"trans":1},{"trans":"B"},{"trans":"last"}]})", "B", true},
      {"html page", 200, "<html>blocked</html>", "json: ", false, false, true},
      {"list answer", 200, "[1,2]", "json: ", false, false, true},
      {"sentences of texts", 200, R"({"sentences":["A","B"]})", "json: ", false, false, true},
      {"dict of wrong type", 200, R"({"sentences":[{"trans":"A"},{}],"dict":"x"})", "json: ", false,
       false, true},
      {"deep nesting", 200, std::string(100000, '[') + std::string(100000, ']'), "json: ", false,
       false, true},
      {"status 429", 429, "slow down", "429\nJsonParam:null\nResponse:slow down", false},
  };
  for (const auto& c : cases) {
    stub.Reply(c.status, c.answer);
    auto r = Run();
    EXPECT_EQ(r.err.ok(), c.ok) << c.name << ": " << r.err.message();
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.name;
    } else if (c.exact) {
      EXPECT_EQ(r.err.message(), c.want) << c.name;
    } else {
      EXPECT_THAT(r.err.message(), StartsWith(c.want)) << c.name;
    }
    if (c.logsBody) {
      EXPECT_NE(logged.find("\n" + c.answer.substr(0, 200)), std::string::npos) << c.name;
    }
  }
}

TEST_F(GoogleTest, AWordsMeaningsComeWithItsCardByPartOfSpeech) {
  using Parts = std::vector<std::pair<std::string, std::vector<std::string>>>;
  auto parts = [](const threadPool::Card& card) {
    Parts out;
    for (const auto& m : card.dict) out.emplace_back(m.pos, m.terms);
    return out;
  };
  std::string many = R"({"pos":"p","terms":["1","2","3","4","5","6","7","8","9"]})";
  std::string nine = many;
  for (int i = 1; i < 9; ++i) nine += "," + many;
  struct Case {
    const char* name;
    std::string dict;
    Parts want;
  };
  const Case cases[] = {
      {"two parts in the service's order",
       R"([{"pos":"noun","terms":["苹果","苹果树"],"entry":[{"word":"苹果"}]},)"
       R"({"pos":"verb","terms":["摘"]}])",
       {{"noun", {"苹果", "苹果树"}}, {"verb", {"摘"}}}},
      {"parts of another shape are left out",
       R"([1,"x",{"pos":1,"terms":["a"]},{"pos":"noun"},{"pos":"verb","terms":"a"},)"
       R"({"pos":"adj","terms":[1,"",null,"红"]},{"pos":"adv","terms":[]}])",
       {{"adj", {"红"}}}},
      {"at most eight parts of eight terms", "[" + nine + "]",
       Parts(8, {"p", {"1", "2", "3", "4", "5", "6", "7", "8"}})},
      {"no dictionary", "null", {}},
  };
  for (const auto& c : cases) {
    stub.Reply(200, R"({"sentences":[{"trans":"苹果"},{}],"dict":)" + c.dict + "}");
    ::testing::internal::CaptureStdout();
    auto r = TranslateCard("apple", {{"tl", "zh"}}, config::Service());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << c.name << ": " << r.err.message();
    EXPECT_EQ(r.value.text, "苹果") << c.name;
    EXPECT_EQ(parts(r.value), c.want) << c.name;
  }
}

TEST_F(GoogleTest, GivesUpAfterSixSeconds) {
  using namespace std::chrono;
  stub.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    stub.Hold(seconds(30));
    res.set_content("{}", "application/json");
  });
  const auto start = steady_clock::now();
  auto r = Run();
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_THAT(r.err.message(), HasSubstr("imed out"));
  EXPECT_GE(took, milliseconds(5900));
  EXPECT_LT(took, seconds(9));
}

TEST_F(GoogleTest, GoesThroughTheSystemProxyWhenItIsOn) {
  stub.Reply(200, R"({"sentences":[{"trans":"P"},{}]})");
  RecordingProxy recorder;
  system.Set(proxy::Setting{recorder.Address(), true});
  auto r = Run("x");
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(r.value, "P");
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_THAT(recorder.Requests()[0].target, StartsWith(stub.Origin() + "/translate_a/single?"));

  system.Set(Off());
  ASSERT_TRUE(Run("x"));
  EXPECT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(stub.Count(), 2u);
}

}  // namespace
}  // namespace vesk::engines::google
