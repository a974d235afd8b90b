// The bridge without a window: calls are decoded and dispatched, answered and
// encoded, and the scripts it produces are run in a real JavaScript engine whose
// window.__vesk records what the page would receive.
#include "backend/shell/bridge.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/shell/assets.h"

namespace vesk::shell {
namespace {

using nlohmann::json;

// A page in JavaScriptCore: runs the bridge's scripts and reports, as JSON, the
// answers and events they delivered.
class FakePage {
 public:
  // Aliases window to the engine's global object, since a bare context has none, and sets up
  // window.__vesk before any script of the bridge runs. Both names are declared with var, so
  // scripts evaluated later still find them.
  FakePage() : ctx_(jsc_context_new()) {
    Eval(R"(
      var window = this;
      var received = [];
      window.__vesk = {
        resolve(id, ok, value) { received.push({kind: 'answer', id, ok, value}); },
        dispatch(name, args) { received.push({kind: 'event', name, args}); },
      };)");
  }
  ~FakePage() { g_object_unref(ctx_); }

  // Runs the scripts one after another in the same context, so the order in Received is the order
  // in which the bridge produced them.
  void Run(const std::vector<std::string>& scripts) {
    for (const auto& s : scripts) Eval(s);
  }

  // Hands each message to the one delivery function, as the GTK window does.
  void Deliver(const std::vector<PageMessage>& messages) {
    // The text of kDeliverFunction is the body of a function whose one parameter is called
    // message. dump() writes the argument as a JavaScript literal, so quotes or backslashes in it
    // cannot end the call early.
    for (const auto& m : messages)
      Eval(std::string("(function (message) {") + kDeliverFunction + "})(" +
           json(m.Json()).dump() + ");");
  }

  // Turned to text inside the engine and parsed again here, so tests compare values and do not
  // depend on key order or spacing.
  json Received() { return json::parse(Eval("JSON.stringify(received)")); }

 private:
  // A script that throws marks the test as failed but lets it go on, so the remaining scripts
  // still run and the report shows the failing code.
  std::string Eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    JSCException* e = jsc_context_get_exception(ctx_);
    // An exception stays on the context until it is cleared; without the clear below, the next
    // script would be blamed for this one's error.
    if (e) {
      ADD_FAILURE() << "script failed: " << jsc_exception_get_message(e) << "\n" << code;
      jsc_context_clear_exception(ctx_);
    }
    // The text is a fresh allocation for g_free and the value is an owned reference, so both are
    // let go after the copy into out.
    char* text = jsc_value_to_string(v);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(v);
    return out;
  }

  JSCContext* ctx_;
};

// Spawned calls wait here until the test runs them, so a test sees what happens
// before and after a method runs.
struct Jobs {
  std::vector<std::function<void()>> pending;
  void RunAll() {
    // The list is moved out before it is run, so a job that queues another does not disturb the
    // loop; the new one waits for the next RunAll. A moved-from vector has unspecified contents,
    // hence the clear.
    auto jobs = std::move(pending);
    pending.clear();
    for (auto& j : jobs) j();
  }
};

// Builds the text a page would post. The id is json and not a number, because the tests also send
// text ids such as "k9" and expect them back unchanged.
std::string Message(const json& id, const std::string& method, const json& args) {
  return json{{"id", id}, {"method", method}, {"args", args}}.dump();
}

struct Fixture : ::testing::Test {
  Jobs jobs;
  int wakes = 0;
  std::vector<std::string> ran;  // methods whose bodies ran

  // One method for each kind of result a body can give: a JSON value, nothing, an Error, and text
  // that is JSON already. Each body notes its name in ran, which shows whether decoding let the
  // call through.
  MethodTable Table() {
    MethodTable t;
    t["Echo"] = Bind<std::string, bool, int>("Echo", [this](const std::string& s, bool b, int n) {
      ran.push_back("Echo");
      return json{{"s", s}, {"b", b}, {"n", n}};
    });
    t["Store"] = Bind<std::string, json>(
        "Store", [this](const std::string&, const json&) { ran.push_back("Store"); });
    t["Fail"] = Bind<std::string>("Fail", [this](const std::string& why) {
      ran.push_back("Fail");
      // A default Error means success, so Fail called with "" is answered ok with null, while any
      // other text becomes the failed answer's value.
      return why.empty() ? Error() : Error(why);
    });
    t["Text"] = Bind<>("Text", [this]() -> Result<RawJson> {
      ran.push_back("Text");
      // If this text were encoded as a string and not spliced in as it stands, the page would get
      // a string and the comparison with an object would fail.
      return RawJson(R"({"b":1,"a":[true,null]})");
    });
    return t;
  }

  // The spawn callback just queues the job, so no spawned body runs before jobs.RunAll(). Both
  // callbacks and the method table hold this fixture, which therefore has to outlive the bridge.
  Bridge MakeBridge() {
    return Bridge(
        Table(), [this](std::function<void()> f) { jobs.pending.push_back(std::move(f)); },
        [this] { ++wakes; });
  }
};

TEST_F(Fixture, CallsAreDecodedRunAndAnsweredInThePage) {
  struct Case {
    const char* name;
    json id;
    std::string method;
    json args;
    bool ok;
    json value;       // the answer's value (the error text when not ok)
    bool runsMethod;  // whether the method body ran
  };
  // In nlohmann's brace lists, a list made up wholly of pairs that start with a text becomes an
  // object and other lists become arrays: {"x", true, 7} is an array of three, {{"a", 1}} is
  // {"a":1}. For integers, 300.0 passes as 300, while 1.5 has a fraction and 1e12 exceeds the int
  // maximum of 2147483647.
  const std::vector<Case> cases = {
      {"typed arguments",
       1,
       "Echo",
       {"x", true, 7},
       true,
       {{"s", "x"}, {"b", true}, {"n", 7}},
       true},
      {"whole float counts as integer",
       2,
       "Echo",
       {"", false, 300.0},
       true,
       {{"s", ""}, {"b", false}, {"n", 300}},
       true},
      {"string id is echoed",
       "k9",
       "Echo",
       {"y", false, -1},
       true,
       {{"s", "y"}, {"b", false}, {"n", -1}},
       true},
      {"no result is null", 3, "Store", {"common", {{"a", 1}}}, true, nullptr, true},
      {"empty error is success", 4, "Fail", {""}, true, nullptr, true},
      {"error text reaches the page", 5, "Fail", {"热键已被占用"}, false, "热键已被占用", true},
      {"raw JSON is spliced",
       6,
       "Text",
       json::array(),
       true,
       {{"b", 1}, {"a", {true, nullptr}}},
       true},
      {"text for boolean",
       7,
       "Echo",
       {"x", "true", 1},
       false,
       "Echo: argument 2 must be a boolean",
       false},
      {"fractional integer",
       8,
       "Echo",
       {"x", true, 1.5},
       false,
       "Echo: argument 3 must be an integer",
       false},
      {"integer out of range",
       9,
       "Echo",
       {"x", true, 1e12},
       false,
       "Echo: argument 3 must be an integer",
       false},
      {"number for text",
       10,
       "Echo",
       {1, true, 1},
       false,
       "Echo: argument 1 must be a text",
       false},
      {"array for map",
       11,
       "Store",
       {"common", {1, 2}},
       false,
       "Store: argument 2 must be a map",
       false},
      {"null for map",
       12,
       "Store",
       {"common", nullptr},
       false,
       "Store: argument 2 must be a map",
       false},
      {"too few", 13, "Echo", {"x", true}, false, "Echo: expected 3 argument(s), got 2", false},
      {"too many", 14, "Fail", {"a", "b"}, false, "Fail: expected 1 argument(s), got 2", false},
      {"args not an array", 15, "Fail", json::object({{"why", "x"}}), false,
       "Fail: arguments must be an array", false},
      {"unknown method", 16, "Nope", json::array(), false, "unknown method: Nope", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    // A new bridge and a new page for each case, so that the single answer counted below can come
    // from this case alone.
    Bridge bridge = MakeBridge();
    bridge.OnMessage(Message(c.id, c.method, c.args));
    jobs.RunAll();
    FakePage page;
    page.Run(bridge.TakeScripts());
    json got = page.Received();
    // Stops here when the count is wrong, because the lines below index the first entry.
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_EQ(got[0]["kind"], "answer");
    EXPECT_EQ(got[0]["id"], c.id);
    EXPECT_EQ(got[0]["ok"], c.ok);
    EXPECT_EQ(got[0]["value"], c.value);
    EXPECT_EQ(!ran.empty(), c.runsMethod);
  }
}

// Answers and events reach the page alike as scripts of their own and as data for
// the one delivery function, whatever their text holds.
TEST_F(Fixture, MessagesAndScriptsDeliverTheSame) {
  // U+2028 and U+2029 end a line in older JavaScript string literals; the quotes, backslash,
  // closing tag and four-byte character are further places where careless encoding would break or
  // change the text.
  const std::string text = "line\u2028sep\u2029 \"quoted\" back\\slash </script> 😀 中文";
  const json event = {text, nullptr, 1.5, json::object({{"k", "v"}})};
  // Plays the same calls and event through one of the two outputs. Events.On comes first because
  // an event emitted without a listener is dropped, and the jobs run before Emit so that the event
  // comes last in both runs.
  auto run = [&](bool asMessages) {
    Bridge bridge = MakeBridge();
    bridge.OnMessage(Message(1, "Events.On", {"ev"}));
    bridge.OnMessage(Message(2, "Echo", {text, true, 7}));
    bridge.OnMessage(Message("x", "Fail", {text}));
    jobs.RunAll();
    bridge.Emit("ev", event);
    FakePage page;
    if (asMessages) {
      page.Deliver(bridge.TakeMessages());
    } else {
      page.Run(bridge.TakeScripts());
    }
    return page.Received();
  };
  const json scripts = run(false), messages = run(true);
  EXPECT_EQ(messages, scripts);
  // Entry 0 answers Events.On, 1 answers Echo, 2 is the failed answer with the text id "x", and 3
  // is the event.
  ASSERT_EQ(messages.size(), 4u) << messages.dump();
  EXPECT_EQ(messages[1]["value"]["s"], text);
  EXPECT_EQ(messages[2]["ok"], false);
  EXPECT_EQ(messages[2]["value"], text);
  EXPECT_EQ(messages[3]["args"], event);
}

TEST_F(Fixture, MessagesThatCannotBeAnsweredAreDropped) {
  Bridge bridge = MakeBridge();
  // In turn: no JSON, no object, no id, an id that is an object, and a null id. The last three
  // name methods that exist, so an empty ran shows that a call is not run when its answer would
  // have nowhere to go.
  for (const char* m : {"not json", "[1,2]", R"({"method":"Echo","args":[]})",
                        R"({"id":{"x":1},"method":"Echo"})", R"({"id":null,"method":"Text"})"}) {
    bridge.OnMessage(m);
  }
  jobs.RunAll();
  EXPECT_TRUE(bridge.TakeScripts().empty());
  EXPECT_TRUE(ran.empty());
}

TEST_F(Fixture, MissingArgsCountAsNone) {
  Bridge bridge = MakeBridge();
  // A missing args key counts as an empty list, which suits Text as it takes no arguments. An args
  // value that is present but no array is refused, as the case table above shows.
  bridge.OnMessage(R"({"id":1,"method":"Text"})");
  jobs.RunAll();
  FakePage page;
  page.Run(bridge.TakeScripts());
  EXPECT_EQ(page.Received()[0]["ok"], true);
}

// Each call runs on its own thread: one that blocks delays only its own answer.
TEST(BridgeThreads, ABlockedCallDelaysOnlyItself) {
  // Guards release and scripts, which the test and the call threads share; cv announces a change
  // of either, so each wait checks its own condition.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> scripts;
  std::vector<std::thread> threads;
  MethodTable t;
  // Waiting gives up mu, so the wake callback of the fast call can take it and store its answer
  // while this body is still blocked.
  t["Slow"] = Bind<>("Slow", [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return std::string("slow");
  });
  t["Fast"] = Bind<>("Fast", [] { return std::string("fast"); });
  // The wake callback needs the bridge that is still being constructed, so it goes through this
  // pointer, which is set before the first message is sent.
  Bridge* self = nullptr;
  Bridge bridge(
      t, [&](std::function<void()> f) { threads.emplace_back(std::move(f)); },
      [&] {
        // Takes the scripts before locking mu, so the bridge is not called with the test's lock
        // held.
        auto s = self->TakeScripts();
        std::lock_guard lock(mu);
        scripts.insert(scripts.end(), s.begin(), s.end());
        cv.notify_all();
      });
  self = &bridge;
  // The blocking call goes first: if calls were run one after another, Fast would be stuck behind
  // it and the wait below would run out.
  bridge.OnMessage(Message(1, "Slow", json::array()));
  bridge.OnMessage(Message(2, "Fast", json::array()));
  {
    std::unique_lock lock(mu);
    // With release still false, the one script that can be here is the answer of Fast. The limit
    // of 10 s turns a hang into a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return scripts.size() == 1; }));
    release = true;
    cv.notify_all();
  }
  // Joined before scripts is read without the lock; after this no thread can add to it.
  for (auto& th : threads) th.join();
  FakePage page;
  page.Run(scripts);
  json got = page.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["id"], 2);
  EXPECT_EQ(got[0]["value"], "fast");
  EXPECT_EQ(got[1]["id"], 1);
  EXPECT_EQ(got[1]["value"], "slow");
}

TEST_F(Fixture, EventsReachThePageOnlyWhileItListens) {
  Bridge bridge = MakeBridge();
  // Emitted before the page subscribes, so the "google" event must be lost and not kept for later.
  // The arguments are a list with one entry, which is itself a list of one object.
  bridge.Emit("updateTransContent",
              json::array({json::array({{{"name", "google"}, {"content", "早"}}})}));
  bridge.OnMessage(Message(1, "Events.On", {"updateTransContent"}));
  bridge.OnMessage(Message(2, "Events.On", {"pronounce"}));
  bridge.Emit("updateTransContent",
              json::array({json::array({{{"name", "bing"}, {"content", "晚"}}})}));
  bridge.Emit("pronounce", {"hello"});
  bridge.Emit("downloadBar", {0.5});
  // One Off call can name several events; the pronounce event emitted after it has no listener
  // left.
  bridge.OnMessage(Message(3, "Events.Off", {"pronounce", "updateTransContent"}));
  bridge.Emit("pronounce", {"dropped"});
  EXPECT_TRUE(jobs.pending.empty()) << "subscriptions are answered at once";

  FakePage page;
  page.Run(bridge.TakeScripts());
  json got = page.Received();
  // Three answers, to ids 1 to 3, lie among the events, so the events are picked out before they
  // are counted.
  std::vector<json> events;
  for (const auto& r : got)
    if (r["kind"] == "event") events.push_back(r);
  ASSERT_EQ(events.size(), 2u) << got.dump();
  EXPECT_EQ(events[0]["name"], "updateTransContent");
  EXPECT_EQ(events[0]["args"], json::array({json::array({{{"name", "bing"}, {"content", "晚"}}})}));
  EXPECT_EQ(events[1]["name"], "pronounce");
  EXPECT_EQ(events[1]["args"], json::array({"hello"}));
  EXPECT_FALSE(bridge.Listening("pronounce"));
}

TEST_F(Fixture, SubscriptionArgumentsAreChecked) {
  Bridge bridge = MakeBridge();
  // Events.On takes exactly one name, Events.Off at least one, and each must be a text. No jobs
  // are run here because these calls are answered without being spawned.
  bridge.OnMessage(Message(1, "Events.On", json::array()));
  bridge.OnMessage(Message(2, "Events.On", {"a", "b"}));
  bridge.OnMessage(Message(3, "Events.Off", {"a", 5}));
  bridge.OnMessage(Message(4, "Events.Off", json::array()));
  FakePage page;
  page.Run(bridge.TakeScripts());
  for (const auto& r : page.Received()) EXPECT_EQ(r["ok"], false) << r.dump();
  // The name "a" was in the refused On call with two names, so a refused call must not leave a
  // subscription behind.
  EXPECT_FALSE(bridge.Listening("a"));
}

TEST_F(Fixture, NoticeIsHeldUntilThePageListens) {
  Bridge bridge = MakeBridge();
  // Both events come before any subscription, but they are treated differently: the notice waits
  // for its listener and pronounce is dropped.
  bridge.Emit("notice", {"config", "初始化本地配置文件失败open x: no such file", "warning"});
  bridge.Emit("pronounce", {"not held"});
  EXPECT_TRUE(bridge.TakeScripts().empty());

  bridge.OnMessage(Message(1, "Events.On", {"notice"}));
  bridge.OnMessage(Message(2, "Events.On", {"pronounce"}));
  FakePage page;
  page.Run(bridge.TakeScripts());
  json got = page.Received();
  // The answer to id 1, then the held notice, then the answer to id 2. The notice follows the
  // answer to its own subscription, and no pronounce event comes after the second one.
  ASSERT_EQ(got.size(), 3u) << got.dump();
  EXPECT_EQ(got[0]["kind"], "answer");
  EXPECT_EQ(got[1]["kind"], "event");
  EXPECT_EQ(got[1]["args"],
            json({"config", "初始化本地配置文件失败open x: no such file", "warning"}));
  EXPECT_EQ(got[2]["id"], 2);

  // Delivered once, not again on a second subscription.
  bridge.OnMessage(Message(3, "Events.Off", {"notice"}));
  bridge.OnMessage(Message(4, "Events.On", {"notice"}));
  FakePage again;
  again.Run(bridge.TakeScripts());
  // Two entries are the answers to ids 3 and 4; a third would be the notice sent again.
  EXPECT_EQ(again.Received().size(), 2u);
}

TEST_F(Fixture, AReloadedPageGetsNoStaleAnswersOrEvents) {
  Bridge bridge = MakeBridge();
  bridge.OnMessage(Message(1, "Events.On", {"pronounce"}));
  bridge.OnMessage(Message(7, "Text", json::array()));
  // Has to discard three things: the answer to id 1 that is already queued, the subscription to
  // pronounce, and the later answer of the Text call, whose job has not run yet.
  bridge.Reset();
  jobs.RunAll();  // the call from the old page finishes after the reload
  bridge.Emit("pronounce", {"x"});
  EXPECT_TRUE(bridge.TakeScripts().empty());
}

TEST_F(Fixture, EncodingSurvivesHostileTexts) {
  Bridge bridge = MakeBridge();
  bridge.OnMessage(Message(1, "Events.On", {"pronounce"}));
  // Split into pieces because a hex escape takes every hex digit that follows: written as one
  // literal, the letters b and c would become part of the escapes before them.
  const std::string tricky =
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c</script>\"'\\\n${x}";
  bridge.Emit("pronounce", {tricky});
  // C3 opens a two-byte sequence, but 28 is "(" and cannot continue it. The broken byte becomes
  // U+FFFD, whose bytes are EF BF BD, and the "(" is kept.
  bridge.Emit("pronounce", {std::string("bad \xC3\x28 utf8")});
  FakePage page;
  page.Run(bridge.TakeScripts());
  json got = page.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]["args"][0], tricky);
  EXPECT_EQ(got[2]["args"][0], "bad \xEF\xBF\xBD( utf8");
}

TEST(Assets, EntryPageAndTypes) {
  // What the window serves: compressed files inflated as the GTK window does.
  auto served = [](const EmbeddedFile& f) {
    if (!f.gzip) return std::string(f.data);
    // The stream reads the embedded bytes in place, with no function to free them. The converter
    // stream holds its own references to the source and the decompressor, so all three are
    // released at the end.
    GInputStream* packed = g_memory_input_stream_new_from_data(
        f.data.data(), static_cast<gssize>(f.data.size()), nullptr);
    GZlibDecompressor* inflate = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* in = g_converter_input_stream_new(packed, G_CONVERTER(inflate));
    // One byte more than the recorded size, so a body that inflates to more than f.size gives a
    // size mismatch below and is not cut to fit. A failed or short read shows up the same way
    // through got.
    std::string out(f.size + 1, '\0');
    gsize got = 0;
    g_input_stream_read_all(in, out.data(), out.size(), &got, nullptr, nullptr);
    out.resize(got);
    g_object_unref(in);
    g_object_unref(inflate);
    g_object_unref(packed);
    return out;
  };
  const EmbeddedFile* entry = FindPageFile("/");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->path, "index.html");
  // Compares pointers: "/" must lead to the very same entry as "/index.html".
  EXPECT_EQ(FindPageFile("/index.html"), entry);
  EXPECT_NE(served(*entry).find("<html"), std::string::npos);
  EXPECT_EQ(FindPageFile("/../index.html"), nullptr);
  EXPECT_EQ(FindPageFile("/missing.js"), nullptr);
  // The comparison needs the source tree, so the test fails when this variable is not set.
  const char* src = std::getenv("VESK_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  // Every embedded file equals its file on disk byte for byte, from the built
  // page or the fallback page.
  auto read = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& f : PageFiles()) {
    const std::string body = served(f);
    EXPECT_EQ(body.size(), f.size) << f.path;
    auto disk = read(std::string(src) + "/frontend/dist/" + std::string(f.path));
    // Either source may have been embedded: when the built page lacks the file or differs from it,
    // the fallback page's file is compared instead.
    if (!disk || *disk != body)
      disk = read(std::string(src) + "/backend/shell/fallback/" + std::string(f.path));
    ASSERT_TRUE(disk) << f.path;
    // Compares inside EXPECT_TRUE so that a mismatch prints the path and not the whole contents of
    // both files.
    EXPECT_TRUE(*disk == body) << f.path;
  }
  EXPECT_EQ(read(std::string(src) + "/backend/shell/icon.png"), std::string(AppIconPng()));

  struct TypeCase {
    const char* path;
    const char* type;
  };
  // The capital ".JS" shows that the case of an extension does not matter, and a name without an
  // extension gets the general binary type.
  for (auto [path, type] :
       std::vector<TypeCase>{{"index.html", "text/html; charset=utf-8"},
                             {"assets/index-1a2b.JS", "text/javascript; charset=utf-8"},
                             {"a.css", "text/css; charset=utf-8"},
                             {"fonts/n.woff2", "font/woff2"},
                             {"images/engine/google.svg", "image/svg+xml"},
                             {"noext", "application/octet-stream"}}) {
    EXPECT_EQ(ContentType(path), type) << path;
  }
}

}  // namespace
}  // namespace vesk::shell
