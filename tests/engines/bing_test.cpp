/*
 * Tests the Bing engine, which first fetches a token and then sends it with each translation. One
 * stub server plays both endpoints and tells them apart by path. A test sets the answers with Auth
 * and Api, moves the clock by adding to now, calls Run and then reads the recorded requests. The
 * token cache and the clock outlast a single call, so the fixture resets them before and after
 * each test.
 */
#include "backend/engines/bing/bing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/engines/request.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::bing {
namespace {

using test::ScopedEndpoint;
using test::StubServer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class BingTest : public ::testing::Test {
 protected:
  BingTest() {
    // A token left by an earlier test would suppress the fetch that the next one counts.
    ResetTokenForTesting();
    SetClockForTesting([this] { return now.load(); });
    stub.SetHandler([this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test changes the answers, so both sides
      // take mu.
      std::lock_guard lock(mu);
      if (req.path == "/translate/auth") {
        res.status = authStatus;
        res.set_content(authBody, "text/plain");
      } else if (req.path == "/translate") {
        res.status = apiStatus;
        res.set_content(apiBody, "application/json");
      } else {
        res.status = 404;
      }
    });
  }
  ~BingTest() override {
    // The installed clock captures this, so it must be removed before the fixture goes.
    SetClockForTesting({});
    ResetTokenForTesting();
  }

  void Auth(int status, std::string body) {
    std::lock_guard lock(mu);
    authStatus = status;
    authBody = std::move(body);
  }
  void Api(int status, std::string body) {
    std::lock_guard lock(mu);
    apiStatus = status;
    apiBody = std::move(body);
  }
  // Keeps the order of arrival, so back() is the latest request for that path.
  std::vector<test::Seen> Sent(const std::string& path) const {
    std::vector<test::Seen> out;
    for (const auto& s : stub.Requests())
      if (s.path == path) out.push_back(s);
    return out;
  }
  // One entry for each translation request, which shows which token it carried, even an empty one.
  std::vector<std::string> TokensSent() const {
    std::vector<std::string> out;
    for (const auto& s : Sent("/translate")) out.push_back(s.Header("authorization"));
    return out;
  }
  // A default Service is enough, as the tests need no settings for this engine.
  Result<std::string> Run(const std::string& text = "T", const std::string& tl = "zh") {
    return Translate(text, {{"tl", tl}, {"sl", "auto"}}, config::Service());
  }

  std::mutex mu;
  int authStatus = 200;
  std::string authBody = "token-1";
  int apiStatus = 200;
  std::string apiBody = R"([{"translations":[{"text":"X","to":"zh-Hans"}]}])";
  std::atomic<std::int64_t> now{1'700'000'000};
  // Declared after the values its handler reads, so the server is destroyed before them.
  StubServer stub;
  // Both endpoints lead to the same server, so the paths "/translate/auth" and "/translate" are
  // all that separates them.
  ScopedEndpoint auth{"BING_AUTH", stub.Origin()};
  ScopedEndpoint api{"BING_API", stub.Origin()};
};

TEST_F(BingTest, SendsTheQueryHeadersAndBody) {
  auto r = Run("Hello \"you\" 你");
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(r.value, "X");
  ASSERT_EQ(Sent("/translate/auth").size(), 1u);
  EXPECT_EQ(Sent("/translate/auth")[0].method, "GET");
  EXPECT_FALSE(Sent("/translate/auth")[0].HasQueryMark());
  const auto seen = Sent("/translate").at(0);
  EXPECT_EQ(seen.method, "POST");
  // A source of "auto" is sent as an empty "from", and "zh" becomes "zh-CHS".
  EXPECT_EQ(seen.Query(), "api-version=3.0&from=&includeSentenceLength=true&to=zh-CHS");
  EXPECT_EQ(seen.Header("authorization"), "token-1");
  EXPECT_EQ(seen.Header("Referer"), "https://www.example.com/");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  // The list is compared whole, so a header the HTTP library adds by itself, such as User-Agent,
  // would fail the test.
  EXPECT_EQ(seen.SentHeaderNames(), (std::vector<std::string>{"authorization", "Content-Length",
                                                              "Content-Type", "Host", "Referer"}));
  // Quotes are escaped as JSON requires, while the Chinese character stays plain UTF-8.
  EXPECT_EQ(seen.body, R"([{"Text":"Hello \"you\" 你"}])");
}

// An empty second value means the code is refused. Codes are compared by case, so "ZH" is unknown
// although "zh" is not.
TEST_F(BingTest, TargetLanguagesMapThroughTheTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"zh", "zh-CHS"}, {"zh-Hant", "zh-Hant"}, {"ja", "ja"}, {"de", "de"},
      {"it", "it"},     {"ar", "ar"},           {"xx", ""},   {"ZH", ""},
  };
  for (const auto& [tl, to] : cases) {
    auto r = Run("T", tl);
    if (to.empty()) {
      EXPECT_EQ(r.err.message(), "error：不支持的目标语言：" + tl);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(Sent("/translate").back().Query(),
              "api-version=3.0&from=&includeSentenceLength=true&to=" + to)
        << tl;
  }
  // The source code goes through the table as well: "zh" is sent as "zh-CHS".
  ASSERT_TRUE(Translate("T", {{"tl", "en"}, {"sl", "zh"}}, config::Service()));
  EXPECT_EQ(Sent("/translate").back().Query(),
            "api-version=3.0&from=zh-CHS&includeSentenceLength=true&to=en");
}

TEST_F(BingTest, TokenIsKeptForTenMinutes) {
  ASSERT_TRUE(Run());
  now += 10;
  // The server now offers token-2, but the cached token-1 must be used until it expires.
  Auth(200, "token-2");
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sent("/translate/auth").size(), 1u);
  now += 589;  // 599 seconds old: still fresh
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sent("/translate/auth").size(), 1u);
  now += 1;  // 600 seconds old
  ASSERT_TRUE(Run());
  // 660 seconds after the second fetch, past the limit of 600, so a third one is due.
  now += 11 * 60;
  Auth(200, "token-3");
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sent("/translate/auth").size(), 3u);
  // Five translations on three fetches: token-1 serves at 0, 10 and 599 seconds, token-2 at 600
  // and token-3 at 1260.
  EXPECT_EQ(TokensSent(),
            (std::vector<std::string>{"token-1", "token-1", "token-1", "token-2", "token-3"}));
}

TEST_F(BingTest, OnlyARealTokenIsCached) {
  // An error page is sent once but not kept; nor is an empty answer.
  Auth(500, "oops");
  Api(401, R"({"error":{"code":401000}})");
  auto refused = Run();
  ASSERT_FALSE(refused);
  // A refusal is reported as the status, the JSON that was sent and the answer, each on its own
  // line.
  EXPECT_EQ(refused.err.message(),
            "401\nJsonParam:[{\"Text\":\"T\"}]\nResponse:{\"error\":{\"code\":401000}}");
  Auth(200, "");
  ASSERT_FALSE(Run());
  Auth(200, "good");
  Api(200, R"([{"translations":[{"text":"X"}]}])");
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  // Four translations need three fetches: "oops" and the empty answer are each asked for again,
  // while "good" serves twice.
  EXPECT_EQ(Sent("/translate/auth").size(), 3u);
  EXPECT_EQ(TokensSent(), (std::vector<std::string>{"oops", "", "good", "good"}));

  // A failed fetch keeps the stale token in the cache but sends an empty one.
  now += 700;
  {
    // The server is destroyed when the lambda returns, so the token request finds nobody there.
    ScopedEndpoint gone{"BING_AUTH", [] {
                          StubServer closed;
                          return closed.Origin();
                        }()};
    // Succeeds because the stub answers a translation whatever token it carries.
    ASSERT_TRUE(Run());
  }
  Auth(200, "fresh");
  ASSERT_TRUE(Run());
  EXPECT_EQ(TokensSent().back(), "fresh");
  // The last but one is the call made while the token server was gone.
  EXPECT_EQ(TokensSent()[TokensSent().size() - 2], "");
}

TEST_F(BingTest, AnswersAndTheirResults) {
  struct Case {
    std::string name;
    int status;
    std::string answer;
    bool ok;
    std::string want;  // result, or the error's start
  };
  // Missing or null translations add nothing to the result, but a null answer as a whole is an
  // error. The 100,000 nested brackets must end in a decoding error and not exhaust the stack.
  const Case cases[] = {
      {"one translation", 200,
       R"([{"detectedLanguage":{"language":"en","score":1},"translations":[{"text":"X","to":"zh-Hans","sentLen":{"srcSentLen":[5],"transSentLen":[1]}}]}])",
       true, "X"},
      {"several in order", 200,
       R"([{"translations":[{"text":"A"},{"text":"B"}]},{"translations":[{"text":"C"}]}])", true,
       "ABC"},
      {"empty list", 200, "[]", true, ""},
      {"no translations", 200, R"([{"translations":null},{}])", true, ""},
      {"null", 200, "null", false, "error：解析json错误"},
      {"not json", 200, "<html>no</html>", false, "json: "},
      {"an object", 200, R"({"error":{"code":400}})", false, "json: "},
      {"text of wrong type", 200, R"([{"translations":[{"text":5}]}])", false, "json: "},
      {"deep nesting", 200, std::string(100000, '[') + std::string(100000, ']'), false, "json: "},
      {"status", 429, "busy", false, "429\nJsonParam:[{\"Text\":\"T\"}]\nResponse:busy"},
  };
  for (const auto& c : cases) {
    Api(c.status, c.answer);
    auto r = Run();
    // The message is cut to 200 bytes because the nested answer it may quote is 200,000 long.
    ASSERT_EQ(r.err.ok(), c.ok) << c.name << ": " << r.err.message().substr(0, 200);
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.name;
    } else {
      EXPECT_THAT(r.err.message(), StartsWith(c.want)) << c.name;
      // A decoding failure shows the answer after the decoder's message.
      if (c.want == "json: ") {
        EXPECT_TRUE(r.err.message().ends_with(c.answer)) << c.name;
      }
    }
  }
}

TEST_F(BingTest, ConcurrentCallsShareTheCache) {
  // Each thread writes its own element, so the vector needs no lock.
  std::vector<std::string> got(8);
  {
    // The threads are joined when this block ends, so every result is there before it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        auto r = Run();
        got[i] = r ? r.value : r.err.message();
      });
  }
  for (const auto& g : got) EXPECT_EQ(g, "X");
  // How many of the eight calls fetch a token depends on their timing, so only the lower bound is
  // fixed. One more call afterwards must add none.
  EXPECT_GE(Sent("/translate/auth").size(), 1u);
  const auto before = Sent("/translate/auth").size();
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sent("/translate/auth").size(), before);
}

TEST_F(BingTest, GivesUpAfterTenSeconds) {
  using namespace std::chrono;
  ASSERT_TRUE(Run());  // the token is fetched before the stall
  // With the token cached and the test clock standing still, the next call sends only the
  // translation, so a single request is timed.
  stub.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    // Far longer than the client's limit, so it is the client that gives up.
    stub.Hold(seconds(30));
    res.set_content("[]", "application/json");
  });
  const auto start = steady_clock::now();
  auto r = Run();
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(r);
  // Leaves out the first letter to match both "Timed out" and "timed out".
  EXPECT_THAT(r.err.message(), HasSubstr("imed out"));
  // A tenth of a second is allowed below ten for timer rounding, and three seconds above for a
  // slow machine.
  EXPECT_GE(took, milliseconds(9900));
  EXPECT_LT(took, seconds(13));
}

}  // namespace
}  // namespace vesk::engines::bing
