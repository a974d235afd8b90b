// Every engine over WinHTTP under Wine, against a loopback stub speaking its
// protocol with the answers of the Linux tests: what is sent, the result read from
// the answer, and a refusal or a broken answer turned into the engine's error text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "backend/common/native.h"
#include "backend/engines/baidu/baidu.h"
#include "backend/engines/bing/bing.h"
#include "backend/engines/deepl/deepl.h"
#include "backend/engines/google/google.h"
#include "backend/engines/ollama/ollama.h"
#include "backend/engines/openai/openai.h"
#include "backend/engines/transmart/transmart.h"
#include "backend/engines/vesk/vesk.h"
#include "backend/pkg/proxy/proxy.h"
#include "win32/support/loopback_server.h"

namespace vesk::engines {
namespace {

using ::testing::HasSubstr;
using ::vesk::test::LoopbackServer;
using ::vesk::test::RawRequest;

using Engine = std::function<Result<std::string>(const std::string&, const threadPool::Kwargs&,
                                                 const config::Service&)>;

// Reports an empty, disabled system proxy, so the machine's own proxy settings have no say in how
// the engines reach the loopback stub.
class Direct final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

// Builds a settings document with a single entry. The second argument to Service points into the
// document's own vector, so it is taken only once the vector is in place, and that vector must not
// be reassigned or grown afterwards.
config::Service Svc(const std::string& name, config::StrMap form) {
  auto doc = std::make_shared<config::SettingsForm>();
  config::TransService entry;
  entry.name = name;
  entry.form = std::move(form);
  doc->transServices = std::vector<config::TransService>{entry};
  return config::Service(doc, &doc->transServices->front());
}

// Cases() fills this by position, so a field added or moved here must be added or moved in each
// entry there.
struct Case {
  std::string name;
  Engine engine;
  std::vector<const char*> endpoints;  // VESK_ENDPOINT_<name> pointed at the stub
  bool formUrl = false;                // the stub's origin goes into the form's "url"
  config::StrMap form;
  std::function<std::string(const RawRequest&)> answer;
  std::string want;
  std::vector<std::string> sent;  // method and target of each request, in order
};

// The status is 200 whatever the body holds, which lets the broken-answer test send text that is
// not JSON under a JSON content type.
std::string Json(const std::string& body) {
  return LoopbackServer::Answer(200, body, "Content-Type: application/json\r\n");
}

// Built once on first use and shared by both tests, which is why Run copies a form before adding
// to it.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"google",
       google::Translate,
       {"GOOGLE"},
       false,
       {},
       [](const RawRequest&) { return Json(R"({"sentences":[{"trans":"你好"},{"src":"x"}]})"); },
       "你好",
       {"POST /translate_a/single?client=gtx&sl=auto&tl=zh-CN"}},
      {"deepl web",
       deepl::Translate,
       {"DEEPL_WEB"},
       false,
       {{"api", "beta"}},
       [](const RawRequest& req) {
         // Two requests make one translation: the first splits the text into sentences, the second
         // translates them. The method in the target tells them apart.
         if (req.target.find("LMT_split_text") != std::string::npos)
           return Json(R"({"jsonrpc":"2.0","result":{"lang":{"detected":"EN"},
             "texts":[{"chunks":[{"sentences":[{"prefix":"","text":"A"}]}]}]}})");
         return Json(R"({"jsonrpc":"2.0","result":{"translations":[
             {"beams":[{"sentences":[{"text":"甲","ids":[0]}]}]}],"target_lang":"ZH"}})");
       },
       "甲",
       {"POST /jsonrpc?method=LMT_split_text", "POST /jsonrpc?method=LMT_handle_jobs"}},
      {"deepl api",
       deepl::Translate,
       {"DEEPL_FREE"},
       false,
       {{"api", "free"}, {"key", "k:fx"}},
       [](const RawRequest& req) {
         // The wanted text comes back only if the key was sent in the header, so the result check
         // covers the key as well.
         if (req.headers.find("DeepL-Auth-Key k:fx") == std::string::npos)
           return LoopbackServer::Answer(403, "no key");
         return Json(R"({"translations":[{"detected_source_language":"EN","text":"乙"}]})");
       },
       "乙\r\n",  // the API's lines each end in CRLF
       {"POST /v2/translate"}},
      {"baidu",
       baidu::Translate,
       {"BAIDU_GENERAL"},
       false,
       {{"id", "2023"}, {"key", "s3cret"}, {"domain", "generate"}},
       [](const RawRequest&) {
         return Json(R"({"from":"en","to":"zh","trans_result":[{"src":"a","dst":"丙"}]})");
       },
       "丙",
       {"POST /api/trans/vip/translate"}},
      {"bing",
       bing::Translate,
       {"BING_AUTH", "BING_API"},
       false,
       {},
       [](const RawRequest& req) {
         // The token from the first request must come back in a header of the second; otherwise
         // the stub answers 401 and the case fails.
         if (req.target == "/translate/auth") return LoopbackServer::Answer(200, "token-1");
         if (req.headers.find("token-1") == std::string::npos)
           return LoopbackServer::Answer(401, "no token");
         return Json(R"([{"translations":[{"text":"丁","to":"zh-Hans"}]}])");
       },
       "丁",
       {"GET /translate/auth", "POST /translate?api-version=3.0"}},
      {"transmart",
       transmart::Translate,
       {"TRANSMART"},
       false,
       {{"token", "tok"}},
       [](const RawRequest& req) {
         // Both requests go to the same target, so only the function named in the body tells them
         // apart. The analysis yields two sentences, and their two translations are joined into
         // 戊己.
         if (req.body.find("\"fn\":\"text_analysis\"") != std::string::npos)
           return Json(R"({"header":{"type":"text_analysis","ret_code":"succ"},
             "sentence_list":[{"str":"One."},{"str":"Two"}]})");
         return Json(R"({"header":{"type":"auto_translation_block","ret_code":"succ"},
             "auto_translation_list":["戊","己"]})");
       },
       "戊己",
       {"POST /api/imt", "POST /api/imt"}},
      {"vesk",
       engines::vesk::Translate,
       {"VESK"},
       false,
       {{"id", "A"}, {"key", "K"}, {"engine", "E"}},
       [](const RawRequest&) { return Json(R"({"code":0,"result":["庚","辛"]})"); },
       "庚辛",
       {"POST /translate"}},
      {"openai",
       openai::Translate,
       {},
       true,
       {{"key", "sk-test"}, {"model", "m1"}},
       [](const RawRequest&) {
         // An event stream: a blank line ends each event, the two deltas join into 壬癸, and [DONE]
         // closes the stream without adding text.
         return LoopbackServer::Answer(
             200,
             "data: {\"choices\":[{\"delta\":{\"content\":\"壬\"}}]}\n\n"
             "data: {\"choices\":[{\"delta\":{\"content\":\"癸\"}}]}\n\ndata: [DONE]\n\n",
             "Content-Type: text/event-stream\r\n");
       },
       "壬癸",
       {"POST /v1/chat/completions"}},
      {"ollama",
       ollama::Translate,
       {},
       true,
       {{"model", "m1"}},
       [](const RawRequest&) {
         // One JSON object per line. The last has empty content and done set to true, so it ends
         // the answer without adding to 子丑.
         return LoopbackServer::Answer(200,
                                       "{\"message\":{\"content\":\"子\"},\"done\":false}\n"
                                       "{\"message\":{\"content\":\"丑\"},\"done\":false}\n"
                                       "{\"message\":{\"content\":\"\"},\"done\":true}\n",
                                       "Content-Type: application/x-ndjson\r\n");
       },
       "子丑",
       {"POST /api/chat"}},
  };
  return cases;
}

// Each test gets the proxy replacement for its whole length, while each call of Run gets a stub of
// its own.
class EnginesWin32 : public ::testing::Test {
 protected:
  // Runs the case against a stub answering with answer; the requests it saw.
  Result<std::string> Run(const Case& c,
                          const std::function<std::string(const RawRequest&)>& answer,
                          std::vector<std::string>* sent) {
    // Declared before the stub, so it outlives the handler that locks it. The handler runs while
    // this thread is inside the engine call, hence the lock around sent.
    std::mutex mu;
    LoopbackServer stub([&](const RawRequest& req) {
      {
        std::lock_guard lock(mu);
        sent->push_back(req.method + " " + req.target);
      }
      return answer(req);
    });
    // Every run has a new stub, so its origin must be in the variables before the engine is
    // called.
    for (const char* name : c.endpoints)
      _putenv_s((std::string("VESK_ENDPOINT_") + name).c_str(), stub.Origin().c_str());
    config::StrMap form = c.form;
    // The OpenAI form's address includes /v1 and the Ollama one is the bare origin; the engines
    // append the rest, giving /v1/chat/completions and /api/chat.
    if (c.formUrl) form["url"] = stub.Origin() + (c.name == "openai" ? "/v1" : "");
    // The service name is the case name up to the first space: "deepl web" and "deepl api" both
    // give "deepl". Without a space, find returns npos and the whole name is kept.
    Result<std::string> got =
        c.engine("One. Two", kZh, Svc(c.name.substr(0, c.name.find(' ')), form));
    // With _putenv_s an empty value removes the variable, so no later case is sent to a stub that
    // has gone.
    for (const char* name : c.endpoints)
      _putenv_s((std::string("VESK_ENDPOINT_") + name).c_str(), "");
    return got;
  }

  // The engines translate these codes into their own: zh becomes tl=zh-CN in the Google target.
  const threadPool::Kwargs kZh{{"tl", "zh"}, {"sl", "auto"}};
  Direct direct_;
  // Refers to direct_, so it must stay declared after it: members are destroyed in reverse order,
  // and the replacement ends first.
  native::Replacement<proxy::SystemProxy> replaced_{direct_};
};

TEST_F(EnginesWin32, EachEngineSendsItsRequestsAndReadsItsAnswer) {
  for (const Case& c : Cases()) {
    std::vector<std::string> sent;
    Result<std::string> got = Run(c, c.answer, &sent);
    ASSERT_TRUE(got) << c.name << ": " << got.err.message();
    EXPECT_EQ(got.value, c.want) << c.name;
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(sent.size(), c.sent.size()) << c.name;
    // Only the start of each request is compared, since a target may go on with the text itself,
    // as Google's does with its q parameter.
    for (std::size_t i = 0; i < sent.size(); ++i)
      EXPECT_THAT(sent[i], ::testing::StartsWith(c.sent[i])) << c.name;
  }
}

TEST_F(EnginesWin32, RefusalsAndBrokenAnswersBecomeErrorTexts) {
  // Each answer replaces the case's own for all requests, so engines that need two steps already
  // meet it at the first.
  const std::function<std::string(const RawRequest&)> answers[] = {
      [](const RawRequest&) { return LoopbackServer::Answer(500, "down"); },
      [](const RawRequest&) { return Json("<html>not json"); },
      // A declared length the server never sends: the connection closes early.
      [](const RawRequest&) {
        // The status is 200, so the failure has to come from the body being cut short.
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"sentences\"");
      },
  };
  for (const Case& c : Cases()) {
    for (const auto& answer : answers) {
      std::vector<std::string> sent;
      Result<std::string> got = Run(c, answer, &sent);
      EXPECT_FALSE(got) << c.name << " answered " << got.value;
      EXPECT_FALSE(got.err.message().empty()) << c.name;
      // Shows that the error arose from the stub's answer and not before anything was sent. The
      // exact count is left open, as an engine with two steps may stop after the first.
      EXPECT_GE(sent.size(), 1u) << c.name;
    }
  }
}

}  // namespace
}  // namespace vesk::engines
