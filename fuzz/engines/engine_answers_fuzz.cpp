// Every engine's answer decoding, through the real engine functions and request
// code: a loopback server hands them the fuzz input as their answers. The first
// byte picks the engine; the rest is split into one answer per request. Whatever
// comes back, an engine must return (no throw, no crash, no hang) with a result or
// an error that a card can show.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/config/store.h"
#include "backend/engines/bing/bing.h"
#include "backend/engines/deepl/deepl.h"
#include "backend/engines/registry.h"
#include "backend/engines/speech/speech.h"
#include "backend/engines/threadPool/pool.h"
#include "fuzz/support/answer_server.h"
#include "fuzz/support/direct_proxy.h"

namespace {

using namespace vesk;

fuzzing::AnswerServer* g_server;

// Engine entries with every credential the engines need to send a request.
config::SettingsForm Document() {
  config::SettingsForm doc;
  doc.common.emplace();
  doc.windowProperty.emplace();
  doc.transServices.emplace();
  const std::pair<const char*, config::StrMap> entries[] = {
      {"google", {}},
      {"bing", {}},
      {"deepl", {{"api", "free"}, {"key", "k:fx"}}},
      {"baidu", {{"id", "app"}, {"key", "secret"}, {"domain", "generate"}}},
      {"transmart", {{"token", "tok"}}},
      {"vesk", {{"id", "a"}, {"key", "b"}, {"engine", "e"}}},
  };
  for (const auto& [name, form] : entries) {
    config::TransService svc;
    svc.name = name;
    svc.form = form;
    doc.transServices->push_back(svc);
  }
  config::TransService web;  // DeepL's web path, not in the table's first entry
  web.name = "deepl";
  web.form = config::StrMap{{"api", "beta"}};
  doc.transServices->push_back(web);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_server = new fuzzing::AnswerServer();
  for (const char* name :
       {"GOOGLE", "DEEPL_WEB", "DEEPL_FREE", "DEEPL_PRO", "BAIDU_GENERAL", "BAIDU_FIELD",
        "BING_AUTH", "BING_API", "TRANSMART", "VESK", "YOUDAO_TTS", "UPDATE"})
    ::setenv((std::string("VESK_ENDPOINT_") + name).c_str(), g_server->Origin().c_str(), 1);
  fuzzing::UseNoSystemProxy();
  config::Publish(Document());
  // The engines' diagnostic lines would drown libFuzzer's own.
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  ::close(devnull);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kEngines[] = {"google", "deepl",     "deepl-web", "baidu",
                                         "bing",   "transmart", "vesk",      "speech"};
  const std::string engine = kEngines[data[0] % 8];
  g_server->Queue(
      fuzzing::SplitAnswers(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)));
  const threadPool::Kwargs kwargs = {{"tl", "zh"}, {"sl", ""}};
  const std::string text = "A text. Another one, with an i.";
  if (engine == "speech") {
    (void)engines::speech::TTS(text);
    return 0;
  }
  Result<std::string> out;
  if (engine == "deepl-web") {
    auto doc = config::Snapshot();
    out = engines::deepl::Beta(text, kwargs, config::Service(doc, &doc->transServices->back()));
  } else {
    if (engine == "bing") engines::bing::ResetTokenForTesting();
    out =
        engines::TextOf(*engines::Find(engine))(text, kwargs, threadPool::getEngineConfig(engine));
  }
  if (out.err && out.err.message().empty()) std::abort();  // a failure the card cannot show
  return 0;
}
