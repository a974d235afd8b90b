/*
 * Drives texts through AddTransTask, a task queue and ten workers, and checks the events that come
 * out at the recording shell. One loopback stub stands behind all the engine endpoints and tells
 * the engines apart by request path. SetUp publishes settings with google and deepl active; a test
 * may publish others or replace the stub's handler before it sends a text. Answers arrive on
 * worker threads in no fixed order, so the tests wait for a number of events and then match them
 * by engine name or by the round that AddTransTask returned.
 */
#include "backend/engines/threadPool/pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "backend/config/store.h"
#include "backend/engines/request.h"
#include "backend/services/trans_task/trans_task.h"
#include "engines/support/recording_proxy.h"
#include "engines/support/recording_shell.h"
#include "engines/support/stub_server.h"

namespace vesk::threadPool {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RecordingShell;
using test::ScopedEndpoint;
using test::StubServer;

// Builds settings with a fixed direction from Japanese to English, so cards name "ja" as the
// source whatever the text is. The services sit in the order google, baidu, deepl, bing, baidu,
// and tests reach into them by index, so a new entry belongs at the end.
config::SettingsForm Document(std::vector<std::string> active, bool autoPronounce) {
  config::SettingsForm doc;
  doc.common = config::Common{};
  doc.common->autoPronounce = autoPronounce;
  doc.common->srcLang = "ja";
  doc.common->tarLang = "en";
  doc.windowProperty = config::WindowPropertyS{};
  doc.windowProperty->activeEngines = std::move(active);
  doc.transServices = std::vector<config::TransService>{};
  for (const char* name : {"google", "baidu", "deepl", "bing", "baidu"}) {
    config::TransService svc;
    svc.name = name;
    svc.label = std::string(name) + "-label";
    svc.form = config::StrMap{{"appid", std::string(name) + "-first"}};
    // Four entries are already in the list, so this is the second baidu. Its different appid shows
    // which of the two a lookup returned.
    if (doc.transServices->size() == 4) svc.form = config::StrMap{{"appid", "second"}};
    doc.transServices->push_back(svc);
  }
  return doc;
}

// Builds the arguments of one "updateTransContent" event: a list holding a list with one entry,
// which [0][0] takes out again. A comparison with it also fails on extra members, so it proves
// that a good card has no "error".
json Content(const std::string& name, const std::string& content, std::uint64_t round) {
  json entry = json::object();
  entry["name"] = name;
  entry["content"] = content;
  entry["from"] = "ja";  // the documents below choose Japanese to English
  entry["to"] = "en";
  entry["round"] = round;
  return json::array({json::array({entry})});
}

// The members depend on their order. The workers come last, so they start when everything they use
// exists and stop before any of it is destroyed.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Publish(Document({"google", "deepl"}, false));
    stub.SetHandler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/translate_a/single") {
        // Two sentences with a translation and one without: the pieces are joined and the third
        // adds nothing, so a good google answer reads "AB".
        res.set_content(R"({"sentences":[{"trans":"A"},{"trans":"B"},{"x":1}]})",
                        "application/json");
      } else if (req.path == "/api/trans/vip/fieldtranslate") {
        stub.Hold();
        res.set_content(R"({"error_code":"52003"})", "application/json");
      } else {
        res.status = 404;
      }
    });
  }
  // Sends through target, so a test can redirect its texts to a queue that has no workers. Returns
  // the round of the text, or 0 when the text was blank and nothing was queued.
  std::uint64_t AddTransTask(const std::string& engine, const std::string& text,
                             const std::string& app = "") {
    return services::AddTransTask(*target, shell, engine, text, app);
  }

  StubServer stub;
  // All ten endpoint names point at the one stub, so a zero request count on it covers every
  // engine used here.
  std::vector<std::unique_ptr<ScopedEndpoint>> endpoints = [this] {
    std::vector<std::unique_ptr<ScopedEndpoint>> v;
    for (const char* name : {"GOOGLE", "DEEPL_WEB", "DEEPL_FREE", "DEEPL_PRO", "BAIDU_GENERAL",
                             "BAIDU_FIELD", "BING_AUTH", "BING_API", "TRANSMART", "VESK"})
      v.push_back(std::make_unique<ScopedEndpoint>(name, stub.Origin()));
    return v;
  }();
  test::FixedSystemProxy direct{Result<proxy::Setting>(proxy::Setting{"", false})};
  RecordingShell shell;
  TaskQueue queue{10};
  // The queue AddTransTask fills; by default it is the one the workers read.
  TaskQueue* target = &queue;
  AnswerHook hook;  // set before a test's first text
  // Stopped before the stub goes: what is queued is answered, then the workers end.
  Workers workers{queue, shell, 10,
                  [this](const TransTask& task, const Asked& asked, const std::string& from) {
                    // Runs on the worker threads and reads the hook without a lock, so the hook
                    // must not change while a text is under way. Tests that set none leave it
                    // empty, and it is skipped.
                    if (hook) hook(task, asked, from);
                  }};
};

// The lookup is case-sensitive, and an unknown name gives an empty configuration instead of an
// error, so callers see empty fields.
TEST_F(PoolTest, EngineConfigIsTheFirstEntryWithExactlyThatName) {
  EXPECT_EQ(getEngineConfig("baidu").FormValue("appid"), "baidu-first");
  EXPECT_EQ(getEngineConfig("baidu").GetLabel().value, "baidu-label");
  EXPECT_EQ(getEngineConfig("Baidu").GetForm().size(), 0u);
  EXPECT_EQ(getEngineConfig("Baidu").GetName().value, "");
  EXPECT_EQ(getEngineConfig("nothing").FormValue("appid"), "");
}

TEST_F(PoolTest, TasksCarryTheTextAndTheChosenLanguages) {
  // A queue without workers shows exactly what was queued.
  TaskQueue inspect(10);
  // The fixture's workers never see these texts, so the tasks stay in the queue until the test
  // takes them out.
  target = &inspect;
  config::Publish(Document({"google", "deepl", "google"}, false));
  const std::uint64_t first = AddTransTask("all", "  text  ");
  // Rounds grow with each text. An engine named directly does not have to be among the active
  // ones; only "all" goes by that list.
  EXPECT_GT(AddTransTask("bing", "x"), first);  // not active, queued anyway
  AddTransTask("All", "y");                     // not the word "all"
  // Nothing at all, or nothing but white space (the ideographic space among it).
  for (const char* blank : {"", " \t\r\n", "\xC2\xA0\xE3\x80\x80 \xE2\x80\x83"})
    EXPECT_EQ(AddTransTask("all", blank), 0u) << blank;
  struct Want {
    std::string text, engine;
  };
  const Want want[] = {{"  text  ", "google"},
                       {"  text  ", "deepl"},
                       {"  text  ", "google"},
                       {"x", "bing"},
                       {"y", "All"}};
  // Tasks come out in the order they went in. The list of active engines is taken as it stands, so
  // google, named twice, gets two tasks for the one text.
  for (const auto& w : want) {
    auto task = inspect.TakeFor(0ms);
    ASSERT_TRUE(task) << w.engine;
    EXPECT_EQ(task->SrcText, w.text);
    EXPECT_EQ(task->EngineName, w.engine);
    EXPECT_EQ(task->FuncName, "translate");
    EXPECT_EQ(task->Kwargs_, (Kwargs{{"tl", "en"}, {"sl", "ja"}}));
  }
  EXPECT_FALSE(inspect.TakeFor(0ms));
  // The event belongs to the text and not to its tasks: "all" made three tasks here but one event,
  // and the two single-engine texts made one each.
  EXPECT_EQ(shell.Count("updateHomeProperty"), 3u);  // none for the blank texts
  EXPECT_EQ(shell.Count("pronounce"), 0u);

  config::Publish(Document({}, false));
  // With no active engines the page still gets its text, but there is nothing to queue.
  AddTransTask("all", "z");
  EXPECT_FALSE(inspect.TakeFor(0ms));
  EXPECT_EQ(shell.Count("updateHomeProperty"), 4u);

  // A document without the sections reads as auto-pronounce off and no engines.
  config::Publish(config::SettingsForm{});
  AddTransTask("all", "w");
  EXPECT_FALSE(inspect.TakeFor(0ms));
  EXPECT_EQ(shell.Count("updateHomeProperty"), 5u);
}

// The bytes are read as UTF-8, and whatever does not decode counts as text. 0xC0 0xA0 shows why
// the check must be strict: a careless decoder takes 0 from the first byte and 0x20 from the
// second and sees a space.
TEST(BlankTextTest, OnlyWhiteSpaceIsBlank) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {" \t\n\v\f\r", true},
      {"\xE3\x80\x80\xC2\xA0\xEF\xBB\xBF\xE2\x80\xA8", true},  // U+3000, U+00A0, BOM, U+2028
      {" a ", false},
      {"\xE2\x80\x8B", false},  // a zero-width space is not white space
      {"\xE3\x80", false},      // a cut sequence is text, not space
      {"\xFF", false},
      {"\xC0\xA0", false},  // an overlong space is no space
      {" \xE4\xBD\xA0", false},
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(services::IsBlank(text), blank) << text;
}

// The home event is sent before the tasks are queued, so it comes first, while google and deepl
// may answer in either order. Every answer is an event of its own with a single entry, not one
// list for all engines.
TEST_F(PoolTest, AllFansOutAndEachEngineAnswersWithItsOwnEvent) {
  const std::uint64_t round = AddTransTask("all", "hello world");
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2, 10s));
  const auto events = shell.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].name, "updateHomeProperty");
  EXPECT_EQ(events[0].args, json::parse(R"([{"inputText":"hello world"}])"));
  std::map<std::string, json> entries;
  for (const auto& e : shell.Events("updateTransContent")) {
    ASSERT_TRUE(e.args.is_array() && e.args.size() == 1 && e.args[0].size() == 1) << e.args;
    entries[e.args[0][0]["name"]] = e.args[0][0];
  }
  EXPECT_EQ(entries["google"], Content("google", "AB", round)[0][0]);
  EXPECT_EQ(entries["deepl"]["round"], round);
  // DeepL has no settings here, so it fails: its error text is its content, marked as one.
  EXPECT_FALSE(entries["deepl"]["content"].get<std::string>().empty());
  EXPECT_NE(entries["deepl"]["content"], "AB");
  EXPECT_EQ(entries["deepl"]["error"], true);
  EXPECT_EQ(shell.Count("pronounce"), 0u);
}

// The history's one hook: every answer, after its card has it, with the round its
// text was sent in and the application it came from.
TEST_F(PoolTest, EveryAnswerReachesTheHookAfterItsCard) {
  struct Seen {
    std::string engine, app, from;
    std::uint64_t round;
    bool failed;
    // How many cards the shell had when the hook ran; zero would mean that the hook came before
    // its card.
    size_t cardsBefore;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen;
  hook = [&](const TransTask& task, const Asked& asked, const std::string& from) {
    size_t cards = shell.Count("updateTransContent");
    std::lock_guard lock(mu);
    seen.push_back({task.EngineName, task.App, from, task.Round, asked.failed, cards});
    cv.notify_all();
  };
  AddTransTask("all", "hello world", "gedit");
  AddTransTask("google", "again");
  {
    std::unique_lock lock(mu);
    // Two answers for the text sent to "all" and one for the text sent to google alone.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() == 3; }));
  }
  // The hook refers to the locals above, and the workers live longer than this test body. Stopping
  // them means that no call can come after the locals are gone, and lets the loop below read the
  // list without the lock.
  workers.Stop();
  std::map<std::string, Seen> first;
  std::uint64_t again = 0;
  for (const auto& s : seen) {
    EXPECT_GE(s.cardsBefore, 1u) << s.engine << ": the card comes first";
    EXPECT_EQ(s.from, "ja");
    // Only the first text named an application, so an empty one marks the answer to the second.
    if (s.app.empty())
      again = s.round;
    else
      first.emplace(s.engine, s);
  }
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first["google"].app, "gedit");
  EXPECT_FALSE(first["google"].failed);
  EXPECT_TRUE(first["deepl"].failed);
  EXPECT_EQ(first["google"].round, first["deepl"].round);
  EXPECT_NE(again, first["google"].round);
  for (const auto& e : shell.Events("updateTransContent")) {
    const json& entry = e.args[0][0];
    // Both texts give google a card reading "AB". Such a card may name gedit or leave the member
    // out, but an empty or different application is an error.
    if (entry["content"] != "AB" || entry["name"] != "google") continue;
    EXPECT_TRUE(entry.value("app", "") == "gedit" || !entry.contains("app")) << entry;
  }
}

TEST_F(PoolTest, AWordsMeaningsTravelWithItsCard) {
  stub.SetHandler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "{\"sentences\":[{\"trans\":\"苹果\"},{}],\"dict\":[{\"pos\":\"noun\","
        "\"terms\":[\"苹果\",\"苹果树\"]}]}",
        "application/json");
  });
  const std::uint64_t round = AddTransTask("google", "apple");
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 1, 10s));
  // The expected card is the plain one plus the dictionary, so the meanings are an additional
  // member and leave the content as it was.
  json entry = Content("google", "苹果", round)[0][0];
  entry["dict"] = json::parse(R"([{"pos":"noun","terms":["苹果","苹果树"]}])");
  EXPECT_EQ(shell.Events("updateTransContent")[0].args[0][0], entry);
}

// Both page events come before any answer, and "pronounce" precedes "updateHomeProperty". Google
// is listed twice, so the single text yields two equal cards with the same round.
TEST_F(PoolTest, AutoPronounceComesFirstAndRepeatsRunTwice) {
  config::Publish(Document({"google", "google"}, true));
  const std::uint64_t round = AddTransTask("all", "T");
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2, 10s));
  const auto events = shell.Events();
  EXPECT_EQ(events[0].name, "pronounce");
  EXPECT_EQ(events[0].args, json::array({"T"}));
  EXPECT_EQ(events[1].name, "updateHomeProperty");
  for (const auto& e : shell.Events("updateTransContent"))
    EXPECT_EQ(e.args, Content("google", "AB", round));
}

TEST_F(PoolTest, UnknownKeysAreDroppedSilently) {
  // No engine is called "All", so a worker takes this task and drops it without a card. The text
  // after it must still be answered.
  AddTransTask("All", "a");
  AddTransTask("google", "b");
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 1, 10s));
  // One event has already arrived; the pause gives a wrong second one time to show up before the
  // count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shell.Count("updateTransContent"), 1u);
  EXPECT_EQ(shell.Events("updateTransContent")[0].args[0][0]["content"], "AB");
  EXPECT_EQ(shell.Count("updateHomeProperty"), 2u);
}

// A slow answer to an older text comes after the newer text's answer; its round
// tells the page which text it belongs to.
TEST_F(PoolTest, ALateAnswerCarriesTheRoundOfItsOwnText) {
  stub.SetHandler([](const httplib::Request& req, httplib::Response& res) {
    const bool older =
        req.get_param_value("q") == "older" || req.body.find("older") != std::string::npos;
    // The delay holds back only the older text. Another worker handles the newer one meanwhile, so
    // the answers come in reverse order and only the round can sort them.
    if (older) std::this_thread::sleep_for(300ms);
    res.set_content(std::string(R"({"sentences":[{"trans":")") + (older ? "O" : "N") + R"("},{}]})",
                    "application/json");
  });
  const std::uint64_t older = AddTransTask("google", "older");
  const std::uint64_t newer = AddTransTask("google", "newer");
  EXPECT_LT(older, newer);
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2, 10s));
  const auto events = shell.Events("updateTransContent");
  EXPECT_EQ(events[0].args, Content("google", "N", newer));
  EXPECT_EQ(events[1].args, Content("google", "O", older));
}

// An engine's failure must end as one readable card and must not take a worker down. Each case
// sends a new text, so a worker lost to an earlier answer would show in the later ones.
TEST_F(PoolTest, FailuresBecomeContentAndWorkersGoOn) {
  struct Case {
    std::string name;
    std::function<void(httplib::Response&)> answer;
    std::function<void(const std::string&)> check;
  };
  const Case cases[] = {
      {"no result", [](httplib::Response& res) { res.set_content("{}", "application/json"); },
       [](const std::string& c) { EXPECT_EQ(c, "error：没有翻译结果"); }},
      {"status with invalid UTF-8",
       [](httplib::Response& res) {
         res.status = 502;
         res.set_content("bad \xFF\xFE gateway", "text/plain");
       },
       [](const std::string& c) {
         // Each of the two invalid bytes is replaced by U+FFFD, three bytes in UTF-8, because the
         // card travels as JSON and needs valid text.
         EXPECT_EQ(c, "502\nJsonParam:null\nResponse:bad \xEF\xBF\xBD\xEF\xBF\xBD gateway");
       }},
      {"a 1 MB error page",
       [](httplib::Response& res) {
         res.status = 502;
         res.set_content(std::string(1 << 20, 'x'), "text/html");
       },
       [](const std::string& c) {
         // A page of 1,048,576 bytes is cut to 4096 at most, with the ellipsis included in that
         // limit.
         EXPECT_LE(c.size(), 4096u);
         EXPECT_THAT(c, ::testing::StartsWith("502\nJsonParam:null\nResponse:xxx"));
         EXPECT_THAT(c, ::testing::EndsWith("x…"));
       }},
      {"nested 100000 deep",
       [](httplib::Response& res) {
         // Brackets this deep can exhaust the stack of a recursive parser; here they have to come
         // back as an ordinary JSON error.
         res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
       },
       [](const std::string& c) { EXPECT_THAT(c, ::testing::StartsWith("json: ")); }},
      {"wrong types",
       [](httplib::Response& res) {
         res.set_content(R"({"sentences":"A","dict":{}})", "application/json");
       },
       [](const std::string& c) { EXPECT_THAT(c, ::testing::StartsWith("json: ")); }},
  };
  for (const auto& c : cases) {
    shell.Clear();
    // The handler refers to the current case, so each answer is awaited before the next case
    // replaces it.
    stub.SetHandler([&](const httplib::Request&, httplib::Response& res) { c.answer(res); });
    AddTransTask("google", "x");
    ASSERT_TRUE(shell.WaitFor("updateTransContent", 1, 10s)) << c.name;
    const auto e = shell.Events("updateTransContent")[0];
    EXPECT_EQ(e.args[0][0]["name"], "google") << c.name;
    c.check(e.args[0][0]["content"].get<std::string>());
  }
}

// The page picks a card's line by the failure's kind, not by its wording.
TEST_F(PoolTest, FailuresCarryTheirKindStatusAndProxy) {
  struct Case {
    std::string name;
    int status;         // the stub's answer; 0: google points at a closed port
    std::string proxy;  // the user's own proxy ("" for none)
    std::string tl;     // the target asked for
    json want;          // the members the entry carries beside its content
  };
  const Case cases[] = {
      {"401", 401, "", "en", {{"kind", "auth"}, {"status", 401}}},
      {"403", 403, "", "en", {{"kind", "auth"}, {"status", 403}}},
      {"429", 429, "", "en", {{"kind", "rateLimit"}, {"status", 429}}},
      {"503", 503, "", "en", {{"kind", "status"}, {"status", 503}}},
      {"an answer without a result", 200, "", "en", {{"kind", "other"}}},
      {"nobody listening", 0, "", "en", {{"kind", "network"}}},
      {"proxy gone, its credential not shown",
       200,
       "http://user:pw@127.0.0.1:1",
       "en",
       {{"kind", "proxy"}, {"proxy", "127.0.0.1:1"}}},
      {"a target google lacks", 200, "", "tlh", {{"kind", "unsupportedTarget"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.Clear();
    // A fresh document for each case, so that a proxy or target from the case before does not
    // linger.
    config::SettingsForm doc = Document({"google"}, false);
    doc.common->tarLang = c.tl;
    if (!c.proxy.empty()) doc.common->proxy = config::ProxySetting{true, c.proxy};
    config::Publish(doc);
    stub.SetHandler([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content("{}", "application/json");
    });
    // Lives for one pass of the loop, so only the case with status 0 finds google at the closed
    // port. It must stay until the answer has come.
    std::optional<ScopedEndpoint> closed;
    if (c.status == 0) closed.emplace("GOOGLE", "http://127.0.0.1:1");
    AddTransTask("google", "x");
    ASSERT_TRUE(shell.WaitFor("updateTransContent", 1, 10s));
    json entry = shell.Events("updateTransContent")[0].args[0][0];
    EXPECT_EQ(entry["error"], true);
    EXPECT_FALSE(entry["content"].get<std::string>().empty());
    // Takes out what failure cards share. What is left must equal the wanted members exactly, so a
    // surplus one fails as well, such as a status on a network error.
    for (const char* member : {"name", "content", "error", "from", "to", "round"})
      entry.erase(member);
    EXPECT_EQ(entry, c.want);
  }
}

TEST_F(PoolTest, ACredentialThatCouldNotBeUnsealedIsNeverSent) {
  config::SettingsForm doc = Document({"deepl", "baidu"}, false);
  // Index 2 is deepl and index 1 is baidu in the list Document builds. Both keys still carry the
  // sealed prefix, which marks them as not decrypted.
  doc.transServices->at(2).form = config::StrMap{{"api", "free"}, {"key", "vesk-sealed:v2:x:AAAA"}};
  doc.transServices->at(1).form = config::StrMap{{"id", "app"}, {"key", "vesk-sealed:QUJD"}};
  config::Publish(doc);
  AddTransTask("all", "x");
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2, 10s));
  for (const auto& e : shell.Events("updateTransContent")) {
    EXPECT_EQ(e.args[0][0]["content"], "凭据无法解密，请重新填写") << e.args;
    EXPECT_EQ(e.args[0][0]["kind"], "sealedCredential") << e.args;
  }
  // Both cards have arrived by now, so a count of zero means that the engines gave up before
  // sending anything.
  EXPECT_EQ(stub.Count(), 0u);
}

// One engine may occupy three of the ten workers. Its other tasks wait without blocking the queue,
// so a text for google and deepl gets through while baidu hangs.
TEST_F(PoolTest, AStuckEngineHoldsOnlyItsShareAndTheOthersAnswerAtOnce) {
  // Counts handlers that have started, which shows how many baidu requests were ever under way,
  // finished or not.
  std::atomic<int> baiduCalls{0};
  stub.SetHandler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/trans/vip/fieldtranslate") {
      ++baiduCalls;
      stub.Trickle(res, 1s);  // fast enough for the stall guard, never done
    } else if (req.path == "/translate_a/single") {
      res.set_content(R"({"sentences":[{"trans":"A"}]})", "application/json");
    } else {
      res.status = 404;
    }
  });
  // Fifteen texts for the stuck engine: three run, ten wait, and the last two find
  // no room, so after a while the two oldest waiting ones go.
  for (int i = 0; i < 15; ++i) AddTransTask("baidu", "s" + std::to_string(i));
  // The stub counts a request before its handler runs: wait for the handlers.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (baiduCalls.load() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(baiduCalls.load(), 3);
  const auto asked = std::chrono::steady_clock::now();
  AddTransTask("all", "other");
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  std::set<std::string> answered;
  for (const auto& e : shell.Events("updateTransContent")) answered.insert(e.args[0][0]["name"]);
  EXPECT_EQ(answered, (std::set<std::string>{"google", "deepl"}));
  // Still three: the free workers answered the other engines and did not start a fourth baidu
  // request.
  EXPECT_EQ(baiduCalls.load(), 3);

  // The release has to come after the wait for room is over. If the stuck requests ended sooner,
  // places would open up, nothing would be dropped and all fifteen texts would be answered.
  std::this_thread::sleep_for(Shares::kRoomWait + 1s);
  stub.Release();
  // Two cards from google and deepl, then 15 - 2 = 13 from baidu: the three that were running and
  // the ten that waited. The two dropped texts get no card at all.
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2 + 13, 20s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shell.Count("updateTransContent"), 2u + 13u);
  // The dropped texts never reached the stub either, so the requests match the baidu cards: 3 +
  // 10.
  EXPECT_EQ(baiduCalls.load(), 13);
}

}  // namespace
}  // namespace vesk::threadPool
