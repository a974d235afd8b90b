/*
 * Tests the Baidu engine against two local stub servers, one for the general endpoint and one for
 * the field endpoint. A test sets the reply, calls Translate with a service built by Svc, then
 * checks the result and the last request the server recorded. MD5 and createSign are first checked
 * by themselves, and MD5 then serves to recompute the signature of a real request from the salt it
 * carried. The remaining tests cover language codes, error answers, a server that is gone and
 * malformed replies.
 */
#include "backend/engines/baidu/baidu.h"

#include <gtest/gtest.h>

#include <set>

#include "backend/engines/request.h"
#include "engines/hostile_answers.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::baidu {
namespace {

using test::ScopedEndpoint;
using test::StubServer;

// Builds a service from form values alone, so a test names just the fields it cares about.
config::Service Svc(config::StrMap form) {
  auto doc = std::make_shared<config::SettingsForm>();
  config::TransService entry;
  entry.name = "baidu";
  entry.form = std::move(form);
  doc->transServices = std::vector<config::TransService>{entry};
  // Points into the document's own vector, so it is taken after the vector is filled. The address
  // of the local entry would dangle once Svc returns.
  const config::TransService* view = &doc->transServices->front();
  return config::Service(doc, view);
}

const threadPool::Kwargs kZh{{"tl", "zh"}, {"sl", "auto"}};

class BaiduTest : public ::testing::Test {
 protected:
  // The servers are declared before the endpoints because these need their origins. Destruction
  // runs the other way, so the redirection ends before its server does.
  StubServer general_, field_;
  ScopedEndpoint generalEp_{"BAIDU_GENERAL", general_.Origin()};
  ScopedEndpoint fieldEp_{"BAIDU_FIELD", field_.Origin()};
};

// The empty input is all padding, and the 80-digit one no longer fits a single 64-byte block, so
// both ends of the padding logic are exercised.
TEST(BaiduSign, Md5IsLowerCaseHex) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(MD5(c.in), c.want) << c.in;
}

TEST(BaiduSign, SaltIsFiveDigitsAndVaries) {
  std::set<std::string> salts;
  for (int i = 0; i < 50; ++i) {
    auto [salt, sign] = createSign("t", "id", "key", "");
    ASSERT_EQ(salt.size(), 5u) << salt;
    const int value = std::stoi(salt);
    // With this range the salt always has five digits and never needs leading zeros.
    EXPECT_GE(value, 32768);
    EXPECT_LE(value, 65535);
    // The signed string is id, text, salt, domain, key. The domain is empty here, so "id" and "t"
    // are followed directly by the salt and "key".
    EXPECT_EQ(sign, MD5("idt" + salt + "key"));
    salts.insert(salt);
  }
  // Fifty draws may repeat a value, so the test asks only that they are not all the same.
  EXPECT_GT(salts.size(), 1u);
}

// Only the exact word "generate" selects the general endpoint, and it is then sent as an empty
// domain. An empty domain or "Generate" goes to the field endpoint and is sent as written.
TEST_F(BaiduTest, DomainChoosesEndpointFormAndSignature) {
  const std::string answer = R"({"from":"en","to":"zh","trans_result":[{"src":"a","dst":"甲"}]})";
  general_.Reply(200, answer);
  field_.Reply(200, answer);
  struct Case {
    std::string domain;
    StubServer* server;
    std::string target;
    std::string sentDomain;
  } cases[] = {
      {"generate", &general_, "/api/trans/vip/translate", ""},
      {"", &field_, "/api/trans/vip/fieldtranslate", ""},
      {"medicine", &field_, "/api/trans/vip/fieldtranslate", "medicine"},
      {"Generate", &field_, "/api/trans/vip/fieldtranslate", "Generate"},
  };
  const std::string text = "hello world & 你好";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    // Both servers are counted together, so a request to the wrong one or a second request would
    // show.
    const std::size_t before = general_.Count() + field_.Count();
    auto r = Translate(text, kZh, Svc({{"id", "2023"}, {"key", "s3cret"}, {"domain", c.domain}}));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, "甲");
    ASSERT_EQ(general_.Count() + field_.Count(), before + 1);
    const auto seen = c.server->Requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");

    const auto salt = seen.params.find("salt");
    ASSERT_NE(salt, seen.params.end());
    // The signature covers the raw text, before form encoding, and the domain as it was sent: for
    // "generate" nothing stands between salt and key.
    const std::string sign = MD5("2023" + text + salt->second + c.sentDomain + "s3cret");
    // The fields are in alphabetical order. Encoding turns a blank into "+", "&" into %26 and each
    // Chinese character into three escaped bytes.
    EXPECT_EQ(seen.body, "appid=2023&domain=" + c.sentDomain +
                             "&from=auto&q=hello+world+%26+%E4%BD%A0%E5%A5%BD&salt=" +
                             salt->second + "&sign=" + sign + "&to=zh");
    // The key may enter the request only through the digest.
    EXPECT_EQ(seen.body.find("s3cret"), std::string::npos);
  }
}

TEST_F(BaiduTest, TargetLanguageTable) {
  general_.Reply(200, R"({"trans_result":[]})");
  struct Case {
    std::string tl, to;
  } cases[] = {{"zh", "zh"},  {"zh-Hant", "cht"}, {"ja", "jp"},  {"ko", "kor"},
               {"fr", "fra"}, {"de", "de"},       {"es", "spa"}, {"ar", "ara"},
               {"vi", "vie"}, {"pt", "pt"},       {"th", "th"},  {"id", "id"}};
  for (const auto& c : cases) {
    auto r = Translate("a", {{"tl", c.tl}}, Svc({{"domain", "generate"}}));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(general_.Requests().back().params.find("to")->second, c.to) << c.tl;
  }
  // A code the service lacks is refused before anything is sent.
  const std::size_t sent = general_.Count();
  const Error target = Translate("a", {{"tl", "xx"}}, Svc({})).err;
  EXPECT_EQ(target.message(), "error：不支持的目标语言：xx");
  EXPECT_EQ(target.kind(), Error::Kind::kUnsupportedTarget);
  // The target is valid this time, so it is the source check that refuses, with its own text and
  // kind.
  const Error source = Translate("a", {{"tl", "zh"}, {"sl", "xx"}}, Svc({})).err;
  EXPECT_EQ(source.message(), "error：不支持的源语言：xx");
  EXPECT_EQ(source.kind(), Error::Kind::kUnsupportedSource);
  EXPECT_EQ(general_.Count(), sent);
}

// The body decides, not the status: a list gives a result, even an empty one, while an error
// object or a null list fails with the whole body as the error text.
TEST_F(BaiduTest, AnswersAndRefusals) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool failed;
    std::string want;  // the result, or the exact error text; "json: …" means a decoder prefix
  } cases[] = {
      {"two results joined", 200,
       R"({"trans_result":[{"src":"a","dst":"X"},{"src":"b","dst":"Y"}]})", false, "XY"},
      {"empty list", 200, R"({"trans_result":[]})", false, ""},
      {"error object", 200, R"({"error_code":"54001","error_msg":"Invalid Sign"})", true,
       R"({"error_code":"54001","error_msg":"Invalid Sign"})"},
      {"error object with status 500", 500, R"({"error_code":"52001"})", true,
       R"({"error_code":"52001"})"},
      {"null list", 200, R"({"trans_result":null})", true, R"({"trans_result":null})"},
      {"not json", 502, "<html>bad gateway</html>", true, "json: …<html>bad gateway</html>"},
      {"dst of wrong type", 200, R"({"trans_result":[{"dst":5}]})", true,
       "json: …{\"trans_result\":[{\"dst\":5}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    general_.Reply(c.status, c.body);
    auto r = Translate("a", kZh, Svc({{"domain", "generate"}}));
    ASSERT_EQ(static_cast<bool>(r.err), c.failed) << r.err.message();
    const std::string got = c.failed ? r.err.message() : r.value;
    // The decoder's own wording is left open: what stands before the dots must start the message
    // and what follows them must end it.
    if (auto dots = c.want.find("…"); dots != std::string::npos) {
      const std::string tail = c.want.substr(dots + std::string("…").size());
      EXPECT_EQ(got.rfind(c.want.substr(0, dots), 0), 0u) << got;
      EXPECT_TRUE(got.ends_with(tail)) << got;
      // The dots take three bytes in UTF-8, so the decoder's message between prefix and body must
      // be longer than that.
      EXPECT_GT(got.size(), c.want.size());
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(BaiduTest, UnreachableServerIsTheClientError) {
  std::string origin;
  {
    // The server lives only inside this block, so its origin is left with nobody listening.
    StubServer gone;
    origin = gone.Origin();
  }
  // Takes the place of the fixture's endpoint for the rest of this test.
  ScopedEndpoint ep("BAIDU_GENERAL", origin);
  auto r = Translate("a", kZh, Svc({{"domain", "generate"}}));
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.message().empty());
}

TEST_F(BaiduTest, HostileAnswersBecomeErrorTexts) {
  for (const auto& h : test::HostileAnswers("trans_result")) {
    SCOPED_TRACE(h.name);
    // The handler refers to h of this round, and the next round replaces it before sending
    // anything.
    field_.SetHandler(
        [&](const httplib::Request&, httplib::Response& res) { h.answer(field_, res); });
    // "it" is not "generate", so the request goes to field_, where the handler is installed.
    auto r = Translate("a", kZh, Svc({{"domain", "it"}}));
    ASSERT_TRUE(r.err);
    EXPECT_FALSE(r.err.message().empty());
    EXPECT_TRUE(test::IsValidUtf8(r.err.message()));
  }
}

}  // namespace
}  // namespace vesk::engines::baidu
