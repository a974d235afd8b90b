// Start-up and close of the App with a real configuration folder and a fake
// window: the document the page sees first, the folder overwrite, the page-call
// table, and what the close writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/app.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/initial/config.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FakeWindow : public Shell {
 public:
  void Emit(const std::string& name, const json& args) override {
    std::lock_guard lock(mu);
    events.push_back({name, args});
  }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {width.load(), height.load()}; }
  std::pair<int, int> WindowPosition() override { return {12, 34}; }
  bool Dialog(const std::string&, const std::string&) override { return true; }
  std::string SelectFolder(const std::string& title, const std::string& start) override {
    chooserTitle = title;
    chooserStart = start;
    return "/chosen";
  }

  std::atomic<int> width{333}, height{444};
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::string chooserTitle, chooserStart;
};

json Call(shell::MethodTable& t, const std::string& method, const json& args) {
  auto r = t.at(method)(args);
  if (!r) return json{{"error", r.err.message()}};
  return json::parse(r.value);
}

// One process, one start-up: the whole story in order.
TEST(AppStartup, PageSeesLoadedDocumentAndCloseStoresWindow) {
  const char* src = std::getenv("VESK_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  fs::path root = fs::temp_directory_path() / ("vesk-app-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin" / "assets");
  fs::copy_file(fs::path(src) / "assets" / "default.json",
                root / "bin" / "assets" / "default.json");
  json user = json::parse(std::ifstream(fs::path(src) / "assets" / "default.json"));
  user["common"]["theme"] = "dark";
  user["common"]["configFolder"] = "/stale";
  fs::create_directories(root / "home" / "VeskTranslator");
  std::ofstream(root / "home" / "VeskTranslator" / "configV3.json") << user.dump();
  ::setenv("HOME", (root / "home").c_str(), 1);
  initial::SetHomeOverride((root / "home").string());
  initial::SetProgramPath((root / "bin" / "vesk-translator").string());

  // Start-up leaves tasks running on the App for the rest of the process.
  App& app = *new App();
  FakeWindow window;
  auto table = app.Methods();

  // The page's first call may come before start-up: it waits for the document.
  auto first =
      std::async(std::launch::async, [&] { return Call(table, "GetSettings", json::array()); });
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  app.Startup(&window);
  json doc = first.get();
  EXPECT_EQ(doc["common"]["theme"], "dark");
  EXPECT_EQ(doc["common"]["configFolder"], (root / "home" / "VeskTranslator").string());
  EXPECT_EQ(state::GetShell(), &window);
  EXPECT_EQ(threadPool::GetTaskQueue(), &app.TaskChan);
  {
    std::lock_guard lock(window.mu);
    for (auto& [name, args] : window.events) EXPECT_NE(name, "notice") << args.dump();
  }

  // The page-facing table: exactly the methods of the contract, arguments checked.
  std::vector<std::string> names;
  for (auto& [name, h] : table) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"AddJsEngine",   "CallTranslator", "CheckUpdate",
                                      "ClearHistory",  "DownloadSoft",   "FindStar",
                                      "GetSettings",   "GetUpdateInfo",  "HoldWindowState",
                                      "InstallSoft",   "ListHistory",    "ListStars",
                                      "OpenDirectory", "RegisterHotkey", "SelectConfigFolder",
                                      "SetSettings",   "StarCard",       "SwitchListenState",
                                      "TTS",           "UnstarCard"}));
  EXPECT_EQ(Call(table, "AddJsEngine", {"anything.js"}), "./src/test.js");
  EXPECT_EQ(Call(table, "OpenDirectory", {"/tmp"}), nullptr);
  EXPECT_TRUE(state::ListenSwitch());
  EXPECT_TRUE(Call(table, "SwitchListenState", {"false"}).contains("error"));
  EXPECT_TRUE(state::ListenSwitch()) << "a call with bad arguments must not run";
  EXPECT_EQ(Call(table, "SwitchListenState", {false}), nullptr);
  EXPECT_FALSE(state::ListenSwitch());
  EXPECT_EQ(Call(table, "SelectConfigFolder", json::array()), "/chosen");
  EXPECT_EQ(window.chooserTitle, "选择存放配置文件的目录");
  EXPECT_EQ(window.chooserStart, (root / "home").string());

  // Section name ignored; members that decode are applied.
  EXPECT_EQ(Call(table, "SetSettings", {"hotkey", {{"common", {{"theme", "light"}}}}}), nullptr);
  EXPECT_EQ(config::Snapshot()->common->theme, "light");

  // Closing stores exactly the window's size and position and writes the file.
  EXPECT_FALSE(app.BeforeClose(&window));
  json saved = json::parse(std::ifstream(root / "home" / "VeskTranslator" / "configV3.json"));
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 333}, {"height", 444}}));
  EXPECT_EQ(saved["windowProperty"]["position"], (json{{"x", 12}, {"y", 34}}));
  EXPECT_EQ(saved["common"]["theme"], "light");

  // While the settings pages hold the translator's geometry, a close stores that
  // one, whatever size the window has then; released, the window's own again.
  EXPECT_EQ(Call(table, "HoldWindowState", {true}),
            (json{{"width", 333}, {"height", 444}, {"x", 12}, {"y", 34}}));
  window.width = 850;
  window.height = 580;
  EXPECT_EQ(Call(table, "HoldWindowState", {true})["width"], 333)
      << "a second hold keeps the first";
  EXPECT_FALSE(app.BeforeClose(&window));
  saved = json::parse(std::ifstream(root / "home" / "VeskTranslator" / "configV3.json"));
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 333}, {"height", 444}}));
  EXPECT_EQ(Call(table, "HoldWindowState", {false}), json::object());
  EXPECT_FALSE(app.BeforeClose(&window));
  saved = json::parse(std::ifstream(root / "home" / "VeskTranslator" / "configV3.json"));
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 850}, {"height", 580}}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk

// The tasks start-up began never end, as in the program, so the process ends
// without running destructors under them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
