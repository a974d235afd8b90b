#include "backend/engines/deepl/deepl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "backend/common/native.h"
#include "backend/engines/request.h"
#include "backend/pkg/proxy/proxy.h"
#include "engines/hostile_answers.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::deepl {
namespace {

using test::ScopedEndpoint;
using test::StubServer;
using namespace std::chrono_literals;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/92.0.4515.107 Safari/537.36";

struct NoProxy : proxy::SystemProxy {
  Result<proxy::Setting> Read() override { return proxy::Setting{}; }
};

class DeeplTest : public ::testing::Test {
 protected:
  static config::Service Svc(config::StrMap form) {
    auto doc = std::make_shared<config::SettingsForm>();
    config::TransService entry;
    entry.name = "deepl";
    entry.form = std::move(form);
    doc->transServices = std::vector<config::TransService>{entry};
    const config::TransService* view = &doc->transServices->front();
    return config::Service(doc, view);
  }

  const threadPool::Kwargs kw_{{"tl", "zh"}, {"sl", "auto"}};
  NoProxy noProxy_;
  native::Replacement<proxy::SystemProxy> replaced_{noProxy_};
};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How the web page spaces the "method" member for request id n.
std::string MethodMember(std::int64_t n, const std::string& value) {
  const bool wide = (n + 3) % 13 == 0 || (n + 5) % 29 == 0;
  return std::string("\"method\"") + (wide ? " : " : ": ") + "\"" + value + "\"";
}

const std::string kSplitAnswer = R"({"jsonrpc":"2.0","id":7,"result":{
  "lang":{"detected":"EN","isConfident":true,"detectedLanguages":{"EN":0.9,"DE":0.1}},
  "texts":[{"chunks":[{"sentences":[{"prefix":"","text":"A is"}]},
                      {"sentences":[{"prefix":" ","text":"B"},{"prefix":"","text":"unused"}]}]},
           {"chunks":[{"sentences":[{"prefix":"","text":"C i"}]}]}]}})";

const std::string kJobsAnswer = R"({"jsonrpc":"2.0","result":{"translations":[
  {"beams":[{"sentences":[{"text":"X","ids":[0]}],"num_symbols":3},
            {"sentences":[{"text":"other","ids":[0]}],"num_symbols":3}],"quality":"normal"},
  {"beams":[{"sentences":[{"text":"Y","ids":[1]},{"text":"unused","ids":[1]}],"num_symbols":2}]},
  {"beams":[{"sentences":[{"text":"Z","ids":[2]}]}]}],
  "target_lang":"ZH","source_lang":"EN","source_lang_is_confident":false,
  "detectedLanguages":{"EN":"0.9"}}})";

StubServer::Handler WebHandler(std::string split, std::string jobs, int jobsStatus = 200) {
  return [split, jobs, jobsStatus](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("method") == "LMT_split_text") {
      res.set_content(split, "application/json");
    } else {
      res.status = jobsStatus;
      res.set_content(jobs, "application/json");
    }
  };
}

TEST_F(DeeplTest, WebPathSendsSplitThenJobsWithContextsSpacingAndTimestamp) {
  StubServer stub(WebHandler(kSplitAnswer, kJobsAnswer));
  ScopedEndpoint ep("DEEPL_WEB", stub.Origin());
  const std::string text = "He said \"hi\" 你好";

  const auto before = NowMs();
  auto first = Translate(text, kw_, Svc({{"api", "beta"}}));
  const auto after = NowMs();
  ASSERT_FALSE(first.err) << first.err.message();
  EXPECT_EQ(first.value, "XYZ");

  auto second = Translate(text, kw_, Svc({{"api", "beta"}}));
  ASSERT_FALSE(second.err) << second.err.message();

  const auto seen = stub.Requests();
  ASSERT_EQ(seen.size(), 4u);
  std::int64_t ids[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    const auto& split = seen[2 * round];
    const auto& jobs = seen[2 * round + 1];
    EXPECT_EQ(split.target, "/jsonrpc?method=LMT_split_text");
    EXPECT_EQ(jobs.target, "/jsonrpc?method=LMT_handle_jobs");
    for (const auto* r : {&split, &jobs}) {
      EXPECT_EQ(r->method, "POST");
      EXPECT_EQ(r->Header("Content-Type"), "application/json");
      EXPECT_EQ(r->Header("User-Agent"), kUserAgent);
      EXPECT_FALSE(r->Header("Referer").empty());
    }

    std::smatch m;
    ASSERT_TRUE(std::regex_search(split.body, m, std::regex(R"(,"id":(\d+)\}$)"))) << split.body;
    const std::int64_t n = std::stoll(m[1]);
    ids[round] = n;
    EXPECT_EQ(split.body, "{\"jsonrpc\":\"2.0\"," + MethodMember(n, "LMT_split_text") +
                              R"(,"params":{"texts":["He said \"hi\" 你好"],)"
                              R"("commonJobParams":{"mode":"translate"},)"
                              R"("lang":{"lang_user_selected":"auto"}},"id":)" +
                              std::to_string(n) + "}");

    ASSERT_TRUE(std::regex_search(jobs.body, m, std::regex(R"("timestamp":(\d+)\}\}$)")));
    const std::int64_t ts = std::stoll(m[1]);
    const std::string job0 =
        R"({"kind":"default","sentences":[{"prefix":"","text":"A is","id":0}],)"
        R"("raw_en_context_before":[],"raw_en_context_after":["B"],"preferred_num_beams":1})";
    const std::string job1 =
        R"({"kind":"default","sentences":[{"prefix":"","text":"B","id":1}],)"
        R"("raw_en_context_before":["A is"],"raw_en_context_after":["C i"],"preferred_num_beams":1})";
    const std::string job2 =
        R"({"kind":"default","sentences":[{"prefix":"","text":"C i","id":2}],)"
        R"("raw_en_context_before":["A is","B"],"raw_en_context_after":[],"preferred_num_beams":1})";
    EXPECT_EQ(jobs.body, "{\"jsonrpc\":\"2.0\"," + MethodMember(n, "LMT_handle_jobs") +
                             ",\"params\":{\"jobs\":[" + job0 + "," + job1 + "," + job2 + "]," +
                             R"("commonJobParams":{"browserType":0,"mode":"translate"},)"
                             R"("lang":{"source_lang_computed":"EN","target_lang":"ZH"},)"
                             R"("priority":1,"apps":{"usage":"11"},"timestamp":)" +
                             std::to_string(ts) + "}}");
    if (round == 0) {
      // Two lower-case "i" in the sentences: the next multiple of 3 after the send time.
      EXPECT_EQ(ts % 3, 0);
      EXPECT_GT(ts, before);
      EXPECT_LE(ts, after + 3);
    }
  }
  EXPECT_EQ(ids[1], ids[0] + 1);
}

TEST_F(DeeplTest, ConcurrentTasksEachKeepTheirOwnIdForBothRequests) {
  // Each split answer echoes its text, so a jobs request can be matched to its split request.
  // The pattern is compiled once here: compiling std::regex on the server's threads at the
  // same time writes libstdc++'s shared ctype cache unsynchronised.
  const std::regex splitText(R"re("texts":\["([^"]*)"\])re");
  StubServer stub([&splitText](const httplib::Request& req, httplib::Response& res) {
    std::smatch m;
    if (req.get_param_value("method") == "LMT_split_text") {
      std::regex_search(req.body, m, splitText);
      res.set_content(
          R"({"result":{"texts":[{"chunks":[{"sentences":[{"text":")" + m[1].str() + R"("}]}]}]}})",
          "application/json");
    } else {
      res.set_content(R"({"result":{"translations":[{"beams":[{"sentences":[{"text":"ok"}]}]}]}})",
                      "application/json");
    }
  });
  ScopedEndpoint ep("DEEPL_WEB", stub.Origin());
  constexpr int kTasks = 24;
  std::vector<std::thread> tasks;
  std::vector<Error> errors(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&, i] {
      errors[i] = Translate("task" + std::to_string(i), kw_, Svc({{"api", "beta"}})).err;
    });
  }
  for (auto& t : tasks) t.join();
  for (const auto& e : errors) EXPECT_FALSE(e) << e.message();

  std::map<std::string, std::int64_t> idOfText;
  std::vector<std::string> jobBodies;
  for (const auto& seen : stub.Requests()) {
    std::smatch m;
    if (seen.target.ends_with("LMT_split_text")) {
      ASSERT_TRUE(std::regex_search(seen.body, m,
                                    std::regex(R"re("texts":\["([^"]*)"\].*"id":(\d+)\}$)re")));
      idOfText[m[1]] = std::stoll(m[2]);
    } else {
      jobBodies.push_back(seen.body);
    }
  }
  ASSERT_EQ(idOfText.size(), static_cast<std::size_t>(kTasks));
  ASSERT_EQ(jobBodies.size(), static_cast<std::size_t>(kTasks));
  std::set<std::int64_t> ids;
  for (const auto& [text, id] : idOfText) ids.insert(id);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(*ids.rbegin() - *ids.begin(), kTasks - 1);
  for (const auto& body : jobBodies) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex(R"re("text":"(task\d+)")re")));
    EXPECT_NE(body.find(MethodMember(idOfText.at(m[1]), "LMT_handle_jobs")), std::string::npos)
        << body;
  }
}

TEST_F(DeeplTest, WebPathUsesTheMirrorAddress) {
  StubServer stub(WebHandler(kSplitAnswer, kJobsAnswer));
  auto r = Translate("A", kw_, Svc({{"api", "beta"}, {"mirror", stub.Origin() + "/rpc"}}));
  ASSERT_FALSE(r.err) << r.err.message();
  const auto seen = stub.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/rpc?method=LMT_split_text");
  EXPECT_EQ(seen[1].target, "/rpc?method=LMT_handle_jobs");
}

TEST(DeeplRules, SpacingDependsOnTheRequestId) {
  const std::string encoded = R"({"method":"M","texts":["hod\":\"x"],"other":"hod"})";
  struct Case {
    std::int64_t id;
    std::string want;
  } cases[] = {
      {10, R"({"method" : "M","texts":["hod\":\"x"],"other":"hod"})"},
      {24, R"({"method" : "M","texts":["hod\":\"x"],"other":"hod"})"},
      {11, R"({"method": "M","texts":["hod\":\"x"],"other":"hod"})"},
      {0, R"({"method": "M","texts":["hod\":\"x"],"other":"hod"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveSpaces(encoded, c.id), c.want) << c.id;
}

TEST(DeeplRules, TimestampIsTheNextMultipleOfTheLowerCaseICount) {
  struct Case {
    std::vector<std::string> sentences;
    std::int64_t now, want;
  } cases[] = {
      {{"hi", "ti"}, 100, 102}, {{"this is it"}, 100, 104}, {{}, 100, 101},
      {{"I AM"}, 100, 101},     {{"i"}, 100, 102},
  };
  for (const auto& c : cases) EXPECT_EQ(generateTimestamp(c.sentences, c.now), c.want) << c.now;
}

TEST_F(DeeplTest, WebPathFailures) {
  const std::string noResult = ErrNoResult.message();
  struct Case {
    const char* name;
    std::string split;
    std::string jobs;
    int jobsStatus;
    std::size_t requests;
    std::string wantExact;   // when not empty
    std::string wantPrefix;  // otherwise the error must start with this
  } cases[] = {
      {"split not json", "<html>busy</html>", kJobsAnswer, 200, 1, "", "json: "},
      {"split text of wrong type",
       R"({"result":{"texts":[{"chunks":[{"sentences":[{"text":5}]}]}]}})", kJobsAnswer, 200, 1, "",
       "json: "},
      {"split id not an integer", R"({"id":1.5,"result":{}})", kJobsAnswer, 200, 1, "", "json: "},
      {"chunk without sentences", R"({"result":{"texts":[{"chunks":[{"sentences":[]}]}]}})",
       kJobsAnswer, 200, 1, noResult, ""},
      {"no translations", kSplitAnswer, R"({"result":{"translations":[]}})", 200, 2, noResult, ""},
      {"empty object", kSplitAnswer, "{}", 200, 2, noResult, ""},
      {"null answer", kSplitAnswer, "null", 200, 2, noResult, ""},
      {"translation without beams", kSplitAnswer, R"({"result":{"translations":[{"beams":[]}]}})",
       200, 2, noResult, ""},
      {"beam without sentences", kSplitAnswer,
       R"({"result":{"translations":[{"beams":[{"sentences":[]}]}]}})", 200, 2, noResult, ""},
      {"fraction in ids", kSplitAnswer,
       R"({"result":{"translations":[{"beams":[{"sentences":[{"text":"X","ids":[1.5]}]}]}]}})", 200,
       2, "", "json: "},
      {"number beyond 64 bits", kSplitAnswer,
       R"({"result":{"translations":[{"beams":[{"num_symbols":123456789012345678901234}]}]}})", 200,
       2, "", "json: "},
      {"number where text is declared", kSplitAnswer,
       R"({"result":{"translations":[],"detectedLanguages":{"EN":0.5}}})", 200, 2, "", "json: "},
      {"jobs refused", kSplitAnswer, "forbidden", 403, 2, "",
       "403\nJsonParam:{\"jsonrpc\":\"2.0\","},
  };
  StubServer stub;
  ScopedEndpoint ep("DEEPL_WEB", stub.Origin());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.SetHandler(WebHandler(c.split, c.jobs, c.jobsStatus));
    const std::size_t before = stub.Count();
    auto r = Translate("A", kw_, Svc({{"api", "beta"}}));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(stub.Count() - before, c.requests);
    if (!c.wantExact.empty()) {
      EXPECT_EQ(r.err.message(), c.wantExact);
    } else {
      EXPECT_EQ(r.err.message().rfind(c.wantPrefix, 0), 0u) << r.err.message();
    }
  }
}

TEST_F(DeeplTest, WebPathRefusalShowsTheJsonThatWasSent) {
  StubServer stub;
  stub.Reply(429, "slow down");
  ScopedEndpoint ep("DEEPL_WEB", stub.Origin());
  auto r = Translate("A", kw_, Svc({{"api", "beta"}}));
  ASSERT_TRUE(r.err);
  ASSERT_EQ(stub.Count(), 1u);
  EXPECT_EQ(r.err.message(), "429\nJsonParam:" + stub.Requests()[0].body + "\nResponse:slow down");
}

TEST_F(DeeplTest, ApiPathChoosesTheEndpointAndSendsTheKeyedForm) {
  StubServer freeApi, proApi, mirror;
  const std::string answer =
      R"({"translations":[{"detected_source_language":"EN","text":"P"},{"text":"Q"}]})";
  for (auto* s : {&freeApi, &proApi, &mirror}) s->Reply(200, answer);
  ScopedEndpoint e1("DEEPL_FREE", freeApi.Origin());
  ScopedEndpoint e2("DEEPL_PRO", proApi.Origin());

  struct Case {
    std::string api, mirror;
    StubServer* server;
    std::string target;
  } cases[] = {
      {"free", "", &freeApi, "/v2/translate"},
      {"pro", "", &proApi, "/v2/translate"},
      {"", mirror.Origin() + "/base", &mirror, "/base/v2/translate"},
      {"free", mirror.Origin(), &mirror, "/v2/translate"},
      {"Beta", mirror.Origin(), &mirror, "/v2/translate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api + " " + c.mirror);
    const std::size_t sentBefore = freeApi.Count() + proApi.Count() + mirror.Count();
    auto r = Translate("hello world & more", kw_,
                       Svc({{"api", c.api}, {"mirror", c.mirror}, {"key", "K-1:fx"}}));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, "P\r\nQ\r\n");
    ASSERT_EQ(freeApi.Count() + proApi.Count() + mirror.Count(), sentBefore + 1);
    const auto seen = c.server->Requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.Header("Authorization"), "DeepL-Auth-Key K-1:fx");
    EXPECT_EQ(seen.body, "target_lang=ZH&text=hello+world+%26+more");
  }
}

TEST_F(DeeplTest, ApiPathFailures) {
  StubServer api;
  ScopedEndpoint ep("DEEPL_PRO", api.Origin());
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // exact, or a prefix ending in "…"
  } cases[] = {
      {"no translations", 200, R"({"translations":[]})", ErrNoResult.message()},
      {"no member", 200, R"({"message":"quota"})", ErrNoResult.message()},
      {"text of wrong type", 200, R"({"translations":[{"text":["P"]}]})", "json: …"},
      {"not json", 200, "<html>", "json: …"},
      {"wrong key", 403, R"({"message":"Wrong key"})",
       "403\nJsonParam:target_lang=ZH&text=a\nResponse:{\"message\":\"Wrong key\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.Reply(c.status, c.body);
    auto r = Translate("a", kw_, Svc({{"api", "pro"}, {"key", "secret"}}));
    ASSERT_TRUE(r.err);
    const std::string& msg = r.err.message();
    if (c.want.ends_with("…")) {
      const auto prefix = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
  }
}

TEST_F(DeeplTest, ApiPathWithoutAnEndpointFailsWithoutSending) {
  StubServer api;
  api.Reply(200, R"({"translations":[{"text":"P"}]})");
  ScopedEndpoint e1("DEEPL_FREE", api.Origin());
  ScopedEndpoint e2("DEEPL_PRO", api.Origin());
  for (const char* choice : {"", "Beta", "BETA", "paid"}) {
    auto r = Translate("a", kw_, Svc({{"api", choice}, {"key", "k"}}));
    EXPECT_TRUE(r.err) << choice;
    EXPECT_FALSE(r.err.message().empty());
  }
  EXPECT_EQ(api.Count(), 0u);
}

TEST_F(DeeplTest, StalledAnswerTimesOutAfterTenSeconds) {
  StubServer stub([&](const httplib::Request&, httplib::Response& res) {
    stub.Hold();
    res.set_content(kSplitAnswer, "application/json");
  });
  ScopedEndpoint ep("DEEPL_WEB", stub.Origin());
  const auto start = std::chrono::steady_clock::now();
  auto r = Translate("A", kw_, Svc({{"api", "beta"}}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.err);
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(stub.Count(), 1u);  // no jobs request after a failed split
}

TEST_F(DeeplTest, HostileAnswersBecomeErrorTexts) {
  StubServer stub;
  ScopedEndpoint web("DEEPL_WEB", stub.Origin());
  ScopedEndpoint pro("DEEPL_PRO", stub.Origin());
  for (const char* api : {"beta", "pro"}) {
    for (const auto& h :
         test::HostileAnswers(std::string(api) == "beta" ? "result" : "translations")) {
      SCOPED_TRACE(std::string(api) + ": " + h.name);
      stub.SetHandler(
          [&](const httplib::Request&, httplib::Response& res) { h.answer(stub, res); });
      auto r = Translate("A", kw_, Svc({{"api", api}}));
      ASSERT_TRUE(r.err);
      EXPECT_FALSE(r.err.message().empty());
      EXPECT_TRUE(test::IsValidUtf8(r.err.message()));
    }
  }
}

}  // namespace
}  // namespace vesk::engines::deepl
