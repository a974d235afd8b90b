/*
 * Checks an engine that sends a single JSON POST per translation, using a stub server in place of
 * the service. The fixture redirects the engine to the stub; a test sets the reply, calls
 * Translate, and then looks at the recorded request, the joined result or the error text. The
 * cases cover the request format, the target languages accepted, how code and result are read,
 * masking of the key, the time limit and malformed answers.
 */
#include "backend/engines/vesk/vesk.h"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/engines/request.h"
#include "engines/hostile_answers.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::vesk {
namespace {

using test::ScopedEndpoint;
using test::StubServer;
using namespace std::chrono_literals;

// The entry is copied into the document first and the pointer taken from that copy, so it stays
// valid only as long as the document and its vector are left in place.
config::Service Svc(config::StrMap form) {
  auto doc = std::make_shared<config::SettingsForm>();
  config::TransService entry;
  entry.name = "vesk";
  entry.form = std::move(form);
  doc->transServices = std::vector<config::TransService>{entry};
  const config::TransService* view = &doc->transServices->front();
  return config::Service(doc, view);
}

const threadPool::Kwargs kZh{{"tl", "zh"}, {"sl", "auto"}};

class VeskTest : public ::testing::Test {
 protected:
  StubServer stub_;
  // Reads stub_ while being constructed, so it has to be declared after it.
  ScopedEndpoint ep_{"VESK", stub_.Origin()};
};

TEST_F(VeskTest, SendsTheServiceBodyAndHeaders) {
  // The two result pieces must come back as one text with nothing between them.
  stub_.Reply(200, R"({"code":0,"result":["你","好"]})");
  auto r = Translate("say \"hi\" 你好", kZh, Svc({{"id", "A"}, {"key", "K"}, {"engine", "E"}}));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, "你好");
  ASSERT_EQ(stub_.Count(), 1u);
  const auto seen = stub_.Requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/translate");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/92.0.4515.107 Safari/537.36");
  EXPECT_FALSE(seen.Header("Referer").empty());
  // The text travels as one element of texts with its quotes escaped, and the members are expected
  // in alphabetical order.
  EXPECT_EQ(
      seen.body,
      R"({"appId":"A","appKey":"K","engine":"E","sl":"auto","texts":["say \"hi\" 你好"],"tl":"zh"})");
}

TEST_F(VeskTest, TargetLanguageTable) {
  // A code of 0 without a result is already a success, so this short reply serves all the
  // supported languages.
  stub_.Reply(200, R"({"code":0})");
  struct Case {
    std::string tl, sent;
  } cases[] = {{"zh", "zh"}, {"zh-Hant", "zh-Hant"}, {"ko", "ko"}, {"pt", "pt"}};
  for (const auto& c : cases) {
    ASSERT_FALSE(Translate("a", {{"tl", c.tl}}, Svc({})).err);
    // tl is the last member, and the closing brace in the pattern makes the code match in full:
    // "zh" is not satisfied by "zh-Hant".
    EXPECT_NE(stub_.Requests().back().body.find(",\"tl\":\"" + c.sent + "\"}"), std::string::npos)
        << c.tl;
  }
  // An unsupported target must be rejected before anything is sent, so the count may not move.
  const std::size_t sent = stub_.Count();
  EXPECT_EQ(Translate("a", {{"tl", "xx"}}, Svc({})).err.message(), "error：不支持的目标语言：xx");
  EXPECT_EQ(stub_.Count(), sent);
}

// A missing code is read as 0. Any other integer refuses with ErrNoResult, whatever its sign and
// even if a result came along. A code that is text or a fraction, or a result that is not a list,
// is a decoding error instead.
TEST_F(VeskTest, Answers) {
  const std::string noResult = ErrNoResult.message();
  struct Case {
    const char* name;
    std::string body;
    bool failed;
    std::string want;  // result, exact error, or "json: " prefix
  } cases[] = {
      {"joined", R"({"code":0,"result":["X","Y"]})", false, "XY"},
      {"no code counts as success", R"({"result":["X","Y"]})", false, "XY"},
      {"no result", R"({"code":0})", false, ""},
      {"refused whatever the result", R"({"code":1,"result":["X"],"msg":"quota"})", true, noResult},
      {"negative code", R"({"code":-3})", true, noResult},
      {"code as text", R"({"code":"0","result":["X"]})", true, "json: "},
      {"code as fraction", R"({"code":0.5})", true, "json: "},
      {"result of the wrong type", R"({"code":0,"result":"X"})", true, "json: "},
      {"not json", "<html>", true, "json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_.Reply(200, c.body);
    auto r = Translate("a", kZh, Svc({{"key", "K"}}));
    ASSERT_EQ(static_cast<bool>(r.err), c.failed) << r.err.message();
    if (!c.failed) {
      EXPECT_EQ(r.value, c.want);
    } else if (c.want == "json: ") {
      // rfind with position 0 is a test for the prefix; the decoder's wording after "json: " is
      // left open.
      EXPECT_EQ(r.err.message().rfind(c.want, 0), 0u) << r.err.message();
    } else {
      EXPECT_EQ(r.err.message(), c.want);
    }
  }
}

TEST_F(VeskTest, RefusalMasksTheAppKey) {
  stub_.Reply(403, "forbidden");
  auto r = Translate("a", kZh, Svc({{"id", "A"}, {"key", "very-secret"}, {"engine", "E"}}));
  ASSERT_TRUE(r.err);
  // The id stays readable in the message while the key is replaced. The last check of this test
  // confirms that the real key was still sent.
  EXPECT_EQ(r.err.message(),
            "403\nJsonParam:"
            R"({"appId":"A","appKey":"***","engine":"E","sl":"auto","texts":["a"],"tl":"zh"})"
            "\nResponse:forbidden");
  EXPECT_NE(stub_.Requests()[0].body.find("very-secret"), std::string::npos);
}

TEST_F(VeskTest, StalledAnswerTimesOutAfterTenSeconds) {
  stub_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    // Blocks the handler, so the client sees no answer while it waits.
    stub_.Hold();
    res.set_content(R"({"code":0})", "application/json");
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = Translate("a", kZh, Svc({}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.message().empty());
  // The lower bound shows the error came from waiting and not from an immediate failure. The upper
  // one leaves a slow machine plenty of room above ten seconds.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 30s);
}

TEST_F(VeskTest, HostileAnswersBecomeErrorTexts) {
  for (const auto& h : test::HostileAnswers("result")) {
    SCOPED_TRACE(h.name);
    stub_.SetHandler(
        [&](const httplib::Request&, httplib::Response& res) { h.answer(stub_, res); });
    auto r = Translate("a", kZh, Svc({}));
    // The exception is found by name, so renaming that case in the shared list would send it into
    // the error checks below. It succeeds by the same rule as a reply without a code in the table
    // above.
    if (h.name == "objects nested 100000 deep") {
      // Nothing in it is read, so it reads as an answer without code or result.
      EXPECT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.value, "");
      continue;
    }
    ASSERT_TRUE(r.err);
    EXPECT_FALSE(r.err.message().empty());
    EXPECT_TRUE(test::IsValidUtf8(r.err.message()));
  }
}

}  // namespace
}  // namespace vesk::engines::vesk
