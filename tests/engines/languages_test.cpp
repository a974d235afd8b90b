/*
 * Checks how a text's languages are found, turned into a direction and sent. Detect names the
 * language from the script, and Choose combines that with the configured source, target and second
 * language. The fixture then drives the whole path: Publish sets the languages, AddTransTask
 * queues one task per engine, the workers ask the loopback stubs, and the test compares the
 * request on the wire with the card the shell received. The stubs and the shell keep their records
 * from case to case, so the test works with running totals and the newest request.
 */
#include "backend/engines/languages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "backend/config/store.h"
#include "backend/services/trans_task/trans_task.h"
#include "engines/support/recording_proxy.h"
#include "engines/support/recording_shell.h"
#include "engines/support/stub_server.h"

namespace vesk::engines::lang {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Letters are counted by script, while digits, punctuation and broken bytes count for nothing.
// "Hello 世界" has five Latin letters against two Han and gives "en"; "这是 OK 的" has three Han
// against two Latin and gives "zh". Han beside kana is Japanese, Han alone is Chinese, and an
// empty answer means undecided.
TEST(DetectTest, TheScriptOfMostLettersDecides) {
  const std::pair<std::string, std::string> cases[] = {
      {"good morning", "en"},
      {"Ünïcödé façade", "en"},
      {"你好，世界", "zh"},
      {"今日は良い天気ですね", "ja"},  // more Han than kana, still Japanese
      {"東京タワー", "ja"},
      {"안녕하세요", "ko"},
      {"Привет, мир", "ru"},
      {"مرحبا بالعالم", "ar"},
      {"สวัสดีครับ", "th"},
      {"Hello 世界", "en"},
      {"这是 OK 的", "zh"},
      {"ab 中文", ""},  // a tie decides nothing
      {"12345 !?。，", ""},
      {"", ""},
      {"\xff\xfe\xe4\xbd", ""},  // broken bytes are no letters
      {"\xe4\xbd\xa0\xff好", "zh"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Detect(text), want) << text;
}

// Empty settings act as source "auto", target "zh" and second "en". The comparison goes by script:
// "你好" with target zh-Hant counts as already there and goes to the second language, ja. "2024" has
// no letters, so it keeps the target and its detected source stays empty.
TEST(ChooseTest, AutoSourceSendsTextAlreadyInTheTargetToTheSecondLanguage) {
  struct Case {
    std::string text, src, tar, second;
    // The source to send, the target to send, and the language the text was found to be in. With
    // an automatic source the first stays "auto" even when the third is known.
    Direction want;
  } cases[] = {
      {"good morning", "", "", "", {"auto", "zh", "en"}},
      {"good morning", "auto", "zh", "en", {"auto", "zh", "en"}},
      {"你好，世界", "auto", "zh", "en", {"auto", "en", "zh"}},
      {"你好，世界", "", "", "", {"auto", "en", "zh"}},
      {"你好", "auto", "zh-Hant", "ja", {"auto", "ja", "zh"}},
      {"今日は良い天気ですね", "auto", "zh", "en", {"auto", "zh", "ja"}},
      {"Guten Morgen", "auto", "fr", "zh", {"auto", "zh", "en"}},
      {"你好", "zh", "zh", "en", {"zh", "zh", "zh"}},  // a chosen source is taken as it is
      {"2024", "auto", "zh", "en", {"auto", "zh", ""}},
      {"Bom dia", "auto", "pt", "zh", {"auto", "zh", "en"}},  // Latin script, like the target
      {"مرحبا", "auto", "ar", "en", {"auto", "en", "ar"}},
      {"สวัสดี", "auto", "zh", "en", {"auto", "zh", "th"}},
  };
  for (const auto& c : cases) {
    const Direction got = Choose(c.text, c.src, c.tar, c.second);
    EXPECT_EQ(got.sl, c.want.sl) << c.text;
    EXPECT_EQ(got.tl, c.want.tl) << c.text;
    EXPECT_EQ(got.from, c.want.from) << c.text;
  }
}

// Every engine behind its own loopback stub; the test reads back which source and
// target each one put on the wire.
class DirectionThroughEnginesTest : public ::testing::Test {
 protected:
  // Activates all six engines and gives them one shared form, so a single text sent to "all" makes
  // every stub's engine take part. Call it before AddTransTask, because the direction comes from
  // the published settings.
  void Publish(const std::string& src, const std::string& tar, const std::string& second) {
    config::SettingsForm doc;
    doc.common = config::Common{};
    doc.common->srcLang = src;
    doc.common->tarLang = tar;
    doc.common->secondLang = second;
    doc.windowProperty = config::WindowPropertyS{};
    doc.windowProperty->activeEngines = kEngines;
    doc.transServices = std::vector<config::TransService>{};
    for (const auto& name : kEngines) {
      config::TransService svc;
      svc.name = name;
      svc.form = config::StrMap{{"api", "free"}, {"key", "k"}, {"domain", "generate"}};
      doc.transServices->push_back(svc);
    }
    config::Publish(std::move(doc));
  }

  // {source, target} as the last request to the engine carried them.
  std::pair<std::string, std::string> Sent(const std::string& engine) {
    const auto requests = stubs.at(engine)->Requests();
    // A dash is no engine's code, so an engine that sent nothing fails the comparison instead of
    // passing as an empty source.
    if (requests.empty()) return {"-", "-"};
    const test::Seen& last = requests.back();
    // A parameter that is absent reads as empty, which lets the code table use "" both for a
    // member left out and for one sent empty.
    auto param = [&](const char* key) {
      auto it = last.params.find(key);
      return it == last.params.end() ? std::string() : it->second;
    };
    if (engine == "google") return {param("sl"), param("tl")};
    if (engine == "baidu" || engine == "bing") return {param("from"), param("to")};
    if (engine == "deepl") return {param("source_lang"), param("target_lang")};
    const json body = json::parse(last.body, nullptr, false);
    if (engine == "transmart") return {body["source"]["lang"], body["target"]["lang"]};
    return {body["sl"], body["tl"]};
  }

  const std::vector<std::string> kEngines{"google", "baidu", "deepl", "bing", "transmart", "vesk"};
  // Members are built in the order they are declared: this initializer reads kEngines, and the
  // endpoints below read the stubs. Moving one of them up would use a member that does not exist
  // yet.
  std::map<std::string, std::unique_ptr<test::StubServer>> stubs = [this] {
    std::map<std::string, std::unique_ptr<test::StubServer>> m;
    for (const auto& name : kEngines) {
      m[name] = std::make_unique<test::StubServer>();
      // The answer does not matter here. A 404 makes the translation fail, but the request has
      // been recorded by then and the card still names its languages.
      m[name]->Reply(404, "");
    }
    return m;
  }();
  // Seven endpoint names lead to six stubs, because both bing endpoints share one.
  std::vector<std::unique_ptr<test::ScopedEndpoint>> endpoints = [this] {
    const std::pair<const char*, const char*> routes[] = {
        {"GOOGLE", "google"},  {"BAIDU_GENERAL", "baidu"}, {"DEEPL_FREE", "deepl"},
        {"BING_AUTH", "bing"}, {"BING_API", "bing"},       {"TRANSMART", "transmart"},
        {"VESK", "vesk"}};
    std::vector<std::unique_ptr<test::ScopedEndpoint>> v;
    for (const auto& [name, engine] : routes)
      v.push_back(std::make_unique<test::ScopedEndpoint>(name, stubs.at(engine)->Origin()));
    return v;
  }();
  test::FixedSystemProxy direct{Result<proxy::Setting>(proxy::Setting{"", false})};
  test::RecordingShell shell;
  threadPool::TaskQueue queue{10};
  // Declared last so that it is destroyed first: the workers use the queue, the shell and the
  // stubs, which must outlive them.
  threadPool::Workers workers{queue, shell, 10};
};

// Six texts go to six engines each. A target missing from an engine's table must give an error
// card and no request: zh-Hant is refused by deepl and transmart, while google sends zh-TW and
// baidu cht.
TEST_F(DirectionThroughEnginesTest, EachEngineSendsTheDirectionInItsOwnCodes) {
  // Each service's codes for the task codes used below; "" for the automatic
  // source means the member is left empty or out.
  const std::map<std::string, std::map<std::string, std::string>> codes = {
      {"google",
       {{"auto", "auto"},
        {"zh", "zh-CN"},
        {"en", "en"},
        {"ja", "ja"},
        {"zh-Hant", "zh-TW"},
        {"ar", "ar"}}},
      {"baidu",
       {{"auto", "auto"},
        {"zh", "zh"},
        {"en", "en"},
        {"ja", "jp"},
        {"zh-Hant", "cht"},
        {"ar", "ara"}}},
      {"deepl", {{"auto", ""}, {"zh", "ZH"}, {"en", "EN"}, {"ja", "JA"}, {"ar", "AR"}}},
      {"bing",
       {{"auto", ""},
        {"zh", "zh-CHS"},
        {"en", "en"},
        {"ja", "ja"},
        {"zh-Hant", "zh-Hant"},
        {"ar", "ar"}}},
      {"transmart", {{"auto", ""}, {"zh", "zh"}, {"en", "en"}, {"ja", "ja"}, {"ar", "ar"}}},
      {"vesk",
       {{"auto", "auto"},
        {"zh", "zh"},
        {"en", "en"},
        {"ja", "ja"},
        {"zh-Hant", "zh-Hant"},
        {"ar", "ar"}}},
  };
  struct Case {
    std::string text, src, tar, second;
    std::string sl, tl, from;  // task codes sent, and the source the card names
  } cases[] = {
      {"good morning", "auto", "zh", "en", "auto", "zh", "en"},
      {"你好，世界", "auto", "zh", "en", "auto", "en", "zh"},
      {"今日は良い天気ですね", "auto", "zh", "en", "auto", "zh", "ja"},
      {"你好", "zh", "ja", "en", "zh", "ja", "zh"},
      {"good morning", "auto", "zh-Hant", "en", "auto", "zh-Hant", "en"},
      {"你好", "auto", "ar", "en", "auto", "ar", "zh"},
  };
  // The shell is not cleared between cases, so this is the total expected so far: 6 after the
  // first text, 12 after the second, 36 at the end.
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.src + "→" + c.tar);
    Publish(c.src, c.tar, c.second);
    std::map<std::string, std::size_t> before;
    for (const auto& [name, stub] : stubs) before[name] = stub->Count();
    services::AddTransTask(queue, shell, "all", c.text);
    events += kEngines.size();
    ASSERT_TRUE(shell.WaitFor("updateTransContent", events, 30s));

    std::map<std::string, json> cards;
    const auto all = shell.Events("updateTransContent");
    // Earlier cases were awaited in full, so the last six events belong to this text. The engines
    // finish in no fixed order, hence the map by name.
    for (std::size_t i = events - kEngines.size(); i < events; ++i)
      cards[all[i].args[0][0]["name"]] = all[i].args[0][0];
    for (const auto& engine : kEngines) {
      SCOPED_TRACE(engine);
      EXPECT_EQ(cards[engine]["from"], c.from);
      EXPECT_EQ(cards[engine]["to"], c.tl);
      const auto& table = codes.at(engine);
      if (!table.contains(c.tl)) {
        EXPECT_EQ(cards[engine]["content"], "error：不支持的目标语言：" + c.tl);
        // The count taken before the text went out is unchanged, so the target was refused before
        // anything was sent.
        EXPECT_EQ(stubs.at(engine)->Count(), before[engine]);
        continue;
      }
      // For "你好" from zh to ja this expects zh and jp from baidu, but ZH and JA from deepl.
      EXPECT_EQ(Sent(engine), std::make_pair(table.at(c.sl), table.at(c.tl)));
    }
  }
}

}  // namespace
}  // namespace vesk::engines::lang
