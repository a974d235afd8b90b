// Bad input at the page bridge, through the real App page-call table and the real
// dispatch: calls made before start-up has loaded the document, arguments of the
// wrong types, unknown and internal method names, broken messages, 50 MB
// arguments, and calls racing the close. Each call is answered with a result or
// a clean failure, the process survives, and no setting that was answered is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/app.h"
#include "backend/common/state.h"
#include "backend/common/task_group.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "backend/shell/bridge.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class FakeWindow : public Shell {
 public:
  void Emit(const std::string& name, const json& args) override {
    std::lock_guard lock(mu);
    if (name == "updateHomeProperty") {
      const json& input = args.at(0);
      if (input.contains("inputText"))
        lastInputSize = input["inputText"].get_ref<const std::string&>().size();
    }
    if (name == "updateTransContent") ++results;
  }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {310, 630}; }
  std::pair<int, int> WindowPosition() override { return {5, 6}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }

  std::mutex mu;
  std::size_t lastInputSize = 0;
  int results = 0;
};

struct Answer {
  bool ok = false;
  json value;
};

// The real App behind the real bridge, as the window shell wires them: every call
// on a thread of its own; answers are read back from the scripts meant for the page.
class World {
 public:
  static World& Get() {
    static World* world = new World();  // stopped by the environment below
    return *world;
  }

  FakeWindow window;
  App app;
  TaskGroup calls;
  fs::path root;
  fs::path configFile;
  shell::Bridge bridge{app.Methods(),
                       [this](std::function<void()> job) { calls.Run(std::move(job)); },
                       [this] {
                         std::lock_guard lock(mu_);
                         cv_.notify_all();
                       }};
  bool started = false;

  void Start() {
    if (started) return;
    started = true;
    app.Startup(&window);
  }

  void Post(const std::string& message) { bridge.OnMessage(message); }
  void Call(const json& id, const std::string& method, const json& args) {
    Post(json{{"id", id}, {"method", method}, {"args", args}}.dump());
  }

  // The answer for id, once it has come (none within max).
  std::optional<Answer> Wait(const json& id, std::chrono::milliseconds max = 60s) {
    const std::string key = id.dump();
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + max;
    for (;;) {
      for (const std::string& script : bridge.TakeScripts()) Record(script);
      if (auto it = answers_.find(key); it != answers_.end()) {
        Answer a = std::move(it->second);
        answers_.erase(it);
        return a;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (const std::string& script : bridge.TakeScripts()) Record(script);
        if (auto it = answers_.find(key); it != answers_.end()) return it->second;
        return std::nullopt;
      }
    }
  }

  Answer CallAndWait(const json& id, const std::string& method, const json& args) {
    Call(id, method, args);
    auto a = Wait(id);
    if (!a) {
      ADD_FAILURE() << method << " was never answered";
      return {};
    }
    return *a;
  }

  json Settings() {
    Answer a = CallAndWait("settings", "GetSettings", json::array());
    EXPECT_TRUE(a.ok);
    return a.value;
  }

 private:
  World() {
    const char* src = std::getenv("VESK_SOURCE_DIR");
    if (!src) std::abort();
    root = fs::temp_directory_path() / ("vesk-badinput-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin" / "assets");
    fs::create_directories(root / "home" / "VeskTranslator");
    fs::copy_file(fs::path(src) / "assets" / "default.json",
                  root / "bin" / "assets" / "default.json");
    json user = json::parse(std::ifstream(fs::path(src) / "assets" / "default.json"));
    for (auto& svc : user["transServices"])
      if (svc["name"] == "baidu") svc["form"]["key"] = "baidu-secret";
    configFile = root / "home" / "VeskTranslator" / "configV3.json";
    std::ofstream(configFile) << user.dump();
    ::setenv("HOME", (root / "home").c_str(), 1);
    initial::SetHomeOverride((root / "home").string());
    initial::SetProgramPath((root / "bin" / "vesk-translator").string());
    // Engines, speech and the update check all meet a closed loopback port.
    for (const char* name :
         {"GOOGLE", "DEEPL_WEB", "DEEPL_FREE", "DEEPL_PRO", "BAIDU_GENERAL", "BAIDU_FIELD",
          "BING_AUTH", "BING_API", "TRANSMART", "VESK", "YOUDAO_TTS", "UPDATE"})
      ::setenv((std::string("VESK_ENDPOINT_") + name).c_str(), "http://127.0.0.1:9", 1);
  }

  // window.__vesk&&window.__vesk.resolve(id,ok,value);
  void Record(const std::string& script) {
    static const std::string prefix = "window.__vesk&&window.__vesk.resolve(";
    if (script.rfind(prefix, 0) != 0) return;
    json args =
        json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]",
                    nullptr, false);
    if (args.is_discarded() || args.size() != 3) {
      ADD_FAILURE() << "malformed answer script: " << script.substr(0, 200);
      return;
    }
    answers_[args[0].dump()] = Answer{args[1].get<bool>(), std::move(args[2])};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
};

std::string BaiduKey(const json& doc) {
  for (const auto& svc : doc["transServices"])
    if (svc["name"] == "baidu") return svc["form"].value("key", "");
  return "";
}

TEST(BridgeBadInput, CallsDuringStartUpWaitForTheDocumentAndAreNotLost) {
  World& w = World::Get();
  if (w.started) GTEST_SKIP() << "start-up already ran in this process";
  w.Call(1, "SetSettings", {"common", {{"common", {{"naiveString", "set during start-up"}}}}});
  w.Call(2, "GetSettings", json::array());
  w.Call(3, "SwitchListenState", {"off"});
  EXPECT_FALSE(w.Wait(1, 300ms)) << "served before the document was loaded";
  w.Start();
  auto set = w.Wait(1), get = w.Wait(2), bad = w.Wait(3);
  ASSERT_TRUE(set && get && bad);
  EXPECT_TRUE(set->ok);
  EXPECT_TRUE(get->ok);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->value, "SwitchListenState: argument 1 must be a boolean");
  // The change made while loading is applied over the loaded document, not under it.
  EXPECT_EQ(config::Snapshot()->common->naiveString, "set during start-up");
  EXPECT_EQ(BaiduKey(w.Settings()), "baidu-secret");
}

TEST(BridgeBadInput, WrongArgumentsAndUnknownMethodsFailCleanlyAndChangeNothing) {
  World& w = World::Get();
  w.Start();
  const json before = w.Settings();
  const bool listen = state::ListenSwitch();
  struct Case {
    std::string method;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SetSettings", {"common", "theme=dark"}, "SetSettings: argument 2 must be a map"},
      {"SetSettings",
       {{{"common", {{"theme", "dark"}}}}},
       "SetSettings: expected 2 argument(s), got 1"},
      {"SetSettings",
       {"common", {{"common", {{"theme", "dark"}}}}, 1},
       "SetSettings: expected 2 argument(s), got 3"},
      {"SetSettings",
       {nullptr, {{"common", {{"theme", "dark"}}}}},
       "SetSettings: argument 1 must be a text"},
      {"SwitchListenState", {1}, "SwitchListenState: argument 1 must be a boolean"},
      {"RegisterHotkey", {"translate", 17}, "RegisterHotkey: argument 2 must be a text"},
      {"CallTranslator", {nullptr, "text"}, "CallTranslator: argument 1 must be a text"},
      {"GetSettings", {"all"}, "GetSettings: expected 0 argument(s), got 1"},
      {"TTS", json::array(), "TTS: expected 1 argument(s), got 0"},
      {"DownloadSoft",
       {{{"url", "http://127.0.0.1:9/x.exe"}}},
       "DownloadSoft: argument 1 must be a text"},
      {"InstallSoft", {{"/bin/sh"}}, "InstallSoft: argument 1 must be a text"},
      {"OpenDirectory", {1.5}, "OpenDirectory: argument 1 must be a text"},
      {"SetSettings", {{"args", "as an object"}}, "SetSettings: arguments must be an array"},
      {"DeleteEverything", json::array(), "unknown method: DeleteEverything"},
      // Start-up and close belong to the shell, not to the page.
      {"Startup", json::array(), "unknown method: Startup"},
      {"BeforeClose", json::array(), "unknown method: BeforeClose"},
      {"__proto__", json::array(), "unknown method: __proto__"},
      {"", json::array(), "unknown method: "},
  };
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.args.dump());
    Answer a = w.CallAndWait(++id, c.method, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
  // Messages that cannot be answered are dropped; the bridge keeps serving.
  for (const std::string& broken :
       {std::string("not json"), std::string("{}"), std::string("[1,2]"),
        std::string(R"({"id":true,"method":"GetSettings"})"),
        std::string(R"({"id":{"a":1},"method":"GetSettings"})"), std::string(200000, '[') + "1",
        R"({"id":7,"method":"SetSettings","args":["common",)" + std::string(200000, '[') +
            std::string(200000, ']') + "]}"}) {
    w.Post(broken);
  }
  // One the parser refuses but whose id can be read is answered, so the page's
  // promise settles: a lone surrogate (which the page's JSON may hold) and a stray byte.
  for (const std::string& refused :
       {std::string(R"({"args":["all","\ud800"],"method":"CallTranslator","id":"lone"})"),
        std::string("{\"id\": 77, \"method\":\"TTS\",\"args\":[\"\xff\x01\"]}")}) {
    w.Post(refused);
    const json id = refused.find("lone") != std::string::npos ? json("lone") : json(77);
    std::optional<Answer> answered = w.Wait(id, 10s);
    ASSERT_TRUE(answered) << refused;
    EXPECT_FALSE(answered->ok);
    EXPECT_EQ(answered->value, "bridge: the call could not be read as JSON");
  }
  Answer unnamed = w.CallAndWait(++id, "", json::array());
  EXPECT_FALSE(unnamed.ok);
  EXPECT_EQ(w.Settings(), before);
  EXPECT_EQ(state::ListenSwitch(), listen);

  // A member of the wrong type is skipped; the rest of the same change is kept.
  Answer mixed = w.CallAndWait(++id, "SetSettings",
                               {"common", {{"common", {{"theme", 5}, {"naiveString", "kept"}}}}});
  EXPECT_TRUE(mixed.ok);
  json after = w.Settings();
  EXPECT_EQ(after["common"]["naiveString"], "kept");
  EXPECT_EQ(after["common"]["theme"], before["common"]["theme"]);
}

TEST(BridgeBadInput, FiftyMegabyteArgumentsAreServed) {
  World& w = World::Get();
  w.Start();
  const std::string big(50u << 20, 'x');

  Answer set = w.CallAndWait(200, "SetSettings", {"common", {{"common", {{"naiveString", big}}}}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(config::Snapshot()->common->naiveString.size(), big.size());
  EXPECT_EQ(w.Settings()["common"]["naiveString"].get_ref<const std::string&>().size(), big.size());
  EXPECT_TRUE(
      w.CallAndWait(201, "SetSettings", {"common", {{"common", {{"naiveString", "small"}}}}}).ok);

  // Every active engine gets the text and answers (with its error: nothing listens).
  const int engines = static_cast<int>(config::Snapshot()->windowProperty->activeEngines->size());
  int resultsBefore;
  {
    std::lock_guard lock(w.window.mu);
    resultsBefore = w.window.results;
  }
  Answer call = w.CallAndWait(202, "CallTranslator", {"all", big});
  EXPECT_TRUE(call.ok);
  Answer speech = w.CallAndWait(203, "TTS", {big});
  EXPECT_TRUE(speech.ok);
  EXPECT_EQ(speech.value, "");
  w.CallAndWait(204, "RegisterHotkey", {"ocr", big});  // answered either way
  w.Post(std::string(50u << 20, '{'));                 // not JSON at all: dropped
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    {
      std::lock_guard lock(w.window.mu);
      if (w.window.results - resultsBefore >= engines) break;
      EXPECT_EQ(w.window.lastInputSize, big.size());
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "engines never answered the big text";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(w.Settings()["common"]["naiveString"], "small");
}

TEST(BridgeBadInput, SettingsAnsweredBeforeTheCloseAreSaved) {
  World& w = World::Get();
  w.Start();
  ASSERT_TRUE(w.CallAndWait(300, "SetSettings", {"common", {{"common", {{"theme", "dark"}}}}}).ok);

  // The page keeps changing a setting while the window closes.
  std::atomic<int> answered{-1};
  std::atomic<bool> stop{false};
  std::thread page([&] {
    for (int i = 0; !stop; ++i) {
      Answer a =
          w.CallAndWait("close:" + std::to_string(i), "SetSettings",
                        {"common", {{"common", {{"naiveString", "n" + std::to_string(i)}}}}});
      if (!a.ok) ADD_FAILURE() << "SetSettings failed during the close: " << a.value;
      answered = i;
    }
  });
  while (answered < 20) std::this_thread::sleep_for(1ms);
  const int beforeClose = answered;
  EXPECT_FALSE(w.app.BeforeClose(&w.window));
  std::this_thread::sleep_for(50ms);
  stop = true;
  page.join();

  // Served after the close too, and the saved file holds at least what was answered before it.
  Answer late = w.CallAndWait(301, "GetSettings", json::array());
  EXPECT_TRUE(late.ok);
  json saved = json::parse(std::ifstream(w.configFile), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << "the saved file is not JSON";
  const std::string n = saved["common"]["naiveString"].get<std::string>();
  ASSERT_EQ(n.rfind("n", 0), 0u) << n;
  EXPECT_GE(std::stoi(n.substr(1)), beforeClose);
  EXPECT_EQ(saved["common"]["theme"], "dark");
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 310}, {"height", 630}}));
  EXPECT_FALSE(BaiduKey(saved).empty());
  fs::remove_all(w.root);
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The page calls and start-up's tasks end before the process does.
  struct StopWorld : ::testing::Environment {
    void TearDown() override {
      vesk::World::Get().calls.Stop();
      vesk::World::Get().app.Stop();
    }
  };
  ::testing::AddGlobalTestEnvironment(new StopWorld);
  return RUN_ALL_TESTS();
}
