/*
 * Drives Translate against a stub HTTP server and checks both the requests it sends and the result
 * or error text it returns. One call makes two POSTs: a text analysis, then a block translation
 * whose source language and sentences come from the analysis answer. The fixture points the engine
 * at the stub, and each test installs a handler, calls Translate with a service built by Svc, and
 * reads the recorded requests back. A bad analysis answer is tolerated, while a bad translation
 * answer becomes the error of the call.
 */
#include "backend/engines/transmart/transmart.h"

#include <gtest/gtest.h>

#include "backend/engines/request.h"
#include "engines/hostile_answers.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::transmart {
namespace {

using test::ScopedEndpoint;
using test::StubServer;

// The service receives the document together with a pointer into its vector. The pointer is taken
// after the vector is assigned, because replacing the vector later would leave it dangling.
config::Service Svc(config::StrMap form) {
  auto doc = std::make_shared<config::SettingsForm>();
  config::TransService entry;
  entry.name = "transmart";
  entry.form = std::move(form);
  doc->transServices = std::vector<config::TransService>{entry};
  const config::TransService* view = &doc->transServices->front();
  return config::Service(doc, view);
}

// The target "zh" shows up as target.lang in the expected bodies. The "auto" source does not:
// source.lang is taken from the analysis answer.
const threadPool::Kwargs kZh{{"tl", "zh"}, {"sl", "auto"}};

// time_cost is a fraction here and an integer in kTranslation, so both forms of number must
// decode. The second sentence carries escaped quotes, which have to be escaped again when it is
// sent on.
const std::string kAnalysis = R"({"header":{"type":"text_analysis","ret_code":"succ",
  "time_cost":12.5},"request_id":"r1","text":"t","language":"en","type":"plain",
  "sentence_list":[{"str":"One.","type":"s"},{"str":"Two \"q\""},{"str":"三"}]})";
// The blocks of auto_translation_list are joined without a separator, so X, Y, Z gives "XYZ".
// "ignored" sits in a different member and must not reach the result.
const std::string kTranslation = R"({"header":{"type":"auto_translation_block",
  "ret_code":"succ","time_cost":3,"request_id":"r2"},"auto_translation":["ignored"],
  "auto_translation_list":["X","Y","Z"]})";

struct Answer {
  int status;
  std::string body;
};

// Answers the analysis and the translation request separately.
StubServer::Handler Route(Answer analysis, Answer translation) {
  // Both answers are captured by value, since the handler runs long after Route's parameters are
  // gone.
  return [analysis, translation](const httplib::Request& req, httplib::Response& res) {
    // Both requests go to the same path, so only the body tells them apart. The match needs JSON
    // without a blank after the colon; otherwise the analysis would get the translation's answer.
    const bool isAnalysis = req.body.find("\"fn\":\"text_analysis\"") != std::string::npos;
    const Answer& a = isAnalysis ? analysis : translation;
    res.status = a.status;
    res.set_content(a.body, "application/json");
  };
}

class TransmartTest : public ::testing::Test {
 protected:
  StubServer stub_;
  // Must stay below stub_: members are initialised in declaration order, and this one reads the
  // stub's origin.
  ScopedEndpoint ep_{"TRANSMART", stub_.Origin()};
};

TEST_F(TransmartTest, AnalysisThenBlockTranslation) {
  stub_.SetHandler(Route({200, kAnalysis}, {200, kTranslation}));
  auto r = Translate("One. Two \"q\" 三", kZh, Svc({{"token", "tok"}}));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, "XYZ");

  const auto seen = stub_.Requests();
  // An assertion that stops the test, because seen[0] and seen[1] are indexed below.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.target, "/api/imt");
    EXPECT_EQ(s.Header("Content-Type"), "application/json");
    EXPECT_FALSE(s.HasHeader("Referer"));
  }
  // The whole body is compared, which pins member order and escaping too. merge_broken_line is
  // sent as the text "true", not as a boolean.
  EXPECT_EQ(
      seen[0].body,
      R"({"header":{"fn":"text_analysis","token":"tok"},)"
      R"("normalize":{"merge_broken_line":"true"},"text":"One. Two \"q\" 三","type":"plain"})");
  // The credential is the token inside the header; the outer token is the fixed word "plain". The
  // language "en" and the three sentences are those of kAnalysis, in their order.
  EXPECT_EQ(seen[1].body,
            R"({"header":{"fn":"auto_translation_block","token":"tok"},"token":"plain",)"
            R"("text_domain":"generate","model_category":"normal",)"
            R"("source":{"lang":"en","text_block_list":["One.","Two \"q\"","三"]},)"
            R"("target":{"lang":"zh"}})");
}

// The translation succeeds in each row, so what varies is the source it was sent. A missing or
// mistyped language becomes "", and an empty or mistyped sentence list becomes null. Inside a
// list, an element without a usable str still keeps its place as "": the five elements of the
// fourth row give "a", "", "", "", "b".
TEST_F(TransmartTest, AnalysisIsReadLenientlyAndItsFailuresAreIgnored) {
  struct Case {
    const char* name;
    Answer analysis;
    std::string source;  // the translation request's "source" member
  } cases[] = {
      {"refused", {500, "busy"}, R"({"lang":"","text_block_list":null})"},
      {"not json", {200, "<html>"}, R"({"lang":"","text_block_list":null})"},
      {"no sentences",
       {200, R"({"language":"de","sentence_list":[]})"},
       R"({"lang":"de","text_block_list":null})"},
      {"numbers in the header and a language of the wrong type",
       {200, R"({"header":{"time_cost":1,"ret_code":"succ"},"language":7,)"
             R"("sentence_list":[{"str":"a"},{"type":"no str"},{"str":5},3,{"str":"b"}]})"},
       R"({"lang":"","text_block_list":["a","","","","b"]})"},
      {"sentence list of the wrong type",
       {200, R"({"language":"fr","sentence_list":{"str":"a"}})"},
       R"({"lang":"fr","text_block_list":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_.SetHandler(Route(c.analysis, {200, kTranslation}));
    // The stub keeps counting across the rows, so each row is measured from its own starting
    // count.
    const std::size_t before = stub_.Count();
    auto r = Translate("a", kZh, Svc({{"token", "t"}}));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, "XYZ");
    ASSERT_EQ(stub_.Count(), before + 2);
    const std::string body = stub_.Requests().back().body;
    // The commas on both sides make this match the complete member, so a source with extra content
    // after the expected part would fail.
    EXPECT_NE(body.find(",\"source\":" + c.source + ","), std::string::npos) << body;
  }
}

// Unlike the analysis, this answer is decoded strictly: one mistyped element or time_cost fails
// the call. A ret_code other than "succ", or no header, gives ErrNoResult even when a list is
// present. Success with a missing or empty list is an empty result, not an error.
TEST_F(TransmartTest, TranslationAnswers) {
  const std::string noResult = ErrNoResult.message();
  struct Case {
    const char* name;
    Answer translation;
    bool failed;
    std::string want;  // result or exact error; "json: …tail" for decoder errors
  } cases[] = {
      {"not succeeded",
       {200, R"({"header":{"ret_code":"error"},"auto_translation_list":["X"]})"},
       true,
       noResult},
      {"no header", {200, R"({"auto_translation_list":["X"]})"}, true, noResult},
      {"succeeded with nothing", {200, R"({"header":{"ret_code":"succ"}})"}, false, ""},
      {"empty list",
       {200, R"({"header":{"ret_code":"succ"},"auto_translation_list":[]})"},
       false,
       ""},
      {"not json", {200, "<html>oops</html>"}, true, "json: …<html>oops</html>"},
      {"block of the wrong type",
       {200, R"({"header":{"ret_code":"succ"},"auto_translation_list":["X",1]})"},
       true,
       R"(json: …{"header":{"ret_code":"succ"},"auto_translation_list":["X",1]})"},
      {"time cost of the wrong type",
       {200, R"({"header":{"ret_code":"succ","time_cost":"1"}})"},
       true,
       R"(json: …{"header":{"ret_code":"succ","time_cost":"1"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub_.SetHandler(Route({200, kAnalysis}, c.translation));
    auto r = Translate("a", kZh, Svc({{"token", "t"}}));
    ASSERT_EQ(static_cast<bool>(r.err), c.failed) << r.err.message();
    const std::string got = c.failed ? r.err.message() : r.value;
    // The ellipsis splits the expectation into a start and an end, leaving the decoder's own
    // wording in between open. For "not json" the message must begin with "json: " and end with
    // the body received.
    if (auto dots = c.want.find("…"); dots != std::string::npos) {
      EXPECT_EQ(got.rfind(c.want.substr(0, dots), 0), 0u) << got;
      // size() counts bytes, and the ellipsis takes more than one, so the tail cannot be found by
      // adding 1.
      EXPECT_TRUE(got.ends_with(c.want.substr(dots + std::string("…").size()))) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(TransmartTest, RefusedTranslationShowsTheRequestWithTheTokenMasked) {
  // Both requests are refused. The refused analysis is passed over, so the error below describes
  // the second request.
  stub_.SetHandler(Route({403, "denied"}, {403, "denied"}));
  auto r = Translate("a", kZh, Svc({{"token", "tok-secret"}}));
  ASSERT_TRUE(r.err);
  // The text holds the status, the request JSON with its token replaced, and the response body.
  // The source is "" and null because the analysis yielded nothing.
  EXPECT_EQ(r.err.message(),
            "403\nJsonParam:"
            R"({"header":{"fn":"auto_translation_block","token":"***"},"token":"plain",)"
            R"("text_domain":"generate","model_category":"normal",)"
            R"("source":{"lang":"","text_block_list":null},"target":{"lang":"zh"}})"
            "\nResponse:denied");
  ASSERT_EQ(stub_.Count(), 2u);
  // Masking applies to the error text alone; the request on the wire must still carry the real
  // token.
  EXPECT_NE(stub_.Requests()[1].body.find("\"token\":\"tok-secret\""), std::string::npos);
}

TEST_F(TransmartTest, HostileAnswersBecomeErrorTexts) {
  // The argument names the member the engine reads its result from. The same handler answers both
  // requests, so the analysis is hostile as well, yet the call has to get past it and fail on the
  // translation.
  for (const auto& h : test::HostileAnswers("auto_translation_list")) {
    SCOPED_TRACE(h.name);
    stub_.SetHandler(
        [&](const httplib::Request&, httplib::Response& res) { h.answer(stub_, res); });
    auto r = Translate("a", kZh, Svc({{"token", "t"}}));
    ASSERT_TRUE(r.err);
    EXPECT_FALSE(r.err.message().empty());
    EXPECT_TRUE(test::IsValidUtf8(r.err.message()));
  }
}

}  // namespace
}  // namespace vesk::engines::transmart
