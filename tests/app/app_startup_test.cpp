// Start-up and close of the App with a real configuration folder and a fake
// window: the document the page sees first, the folder overwrite, the page-call
// table, and what the close writes.
#include <gtest/gtest.h>

#include <array>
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
#include "backend/initial/config/config.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives one App through start-up, page calls and several closes in a single process, with a fake
// window that records what it is asked to do and answers with fixed or settable values. Page calls
// go straight through the App's method table, and the test checks the JSON replies, the window's
// records, the live settings and the file on disk. The steps build on each other: the theme, the
// listen switch and the window size left by one are what a later one reads, so reordering them
// changes the expected values.
class FakeWindow : public Shell {
 public:
  // Shares its mutex with the test's loop over the events, so an event sent from another thread
  // cannot grow the vector while it is being walked.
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
  // The path is recorded even when the call is set to fail, and a default Error means success.
  Error OpenFolder(const std::string& path) override {
    opened.push_back(path);
    return openFails ? Error("no file manager") : Error();
  }
  // Each request is appended rather than overwriting the last, so the test can check how often the
  // window was placed as well as where.
  void PlaceWindow(int x, int y, int w, int h) override { placed.push_back({x, y, w, h}); }

  std::atomic<int> width{333}, height{444};
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::string chooserTitle, chooserStart;
  std::vector<std::string> opened;
  bool openFails = false;
  std::vector<std::array<int, 4>> placed;
};

// A failed call becomes an object with an "error" member, while a success is parsed from the
// handler's JSON text, so a method without a result compares equal to nullptr. A name not in the
// table makes at() throw instead of giving an error object.
json Call(shell::MethodTable& t, const std::string& method, const json& args) {
  auto r = t.at(method)(args);
  if (!r) return json{{"error", r.err.message()}};
  return json::parse(r.value);
}

// One process, one start-up: the whole story in order.
TEST(AppStartup, PageSeesLoadedDocumentAndCloseStoresWindow) {
  const char* src = std::getenv("VESK_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  // The process id keeps parallel runs apart, and the removal below clears what an earlier process
  // with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("vesk-app-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin" / "assets");
  fs::copy_file(fs::path(src) / "assets" / "default.json",
                root / "bin" / "assets" / "default.json");
  json user = json::parse(std::ifstream(fs::path(src) / "assets" / "default.json"));
  user["common"]["theme"] = "dark";
  // Deliberately not the real folder: the page must later see the folder actually in use, which
  // proves the stored value was replaced on loading.
  user["common"]["configFolder"] = "/stale";
  user["windowProperty"]["size"] = {{"width", 310}, {"height", 600}};
  user["windowProperty"]["position"] = {{"x", 70}, {"y", 80}};
  fs::create_directories(root / "home" / "VeskTranslator");
  // The temporary stream closes at the end of this statement, so the whole document is on disk
  // before start-up reads it.
  std::ofstream(root / "home" / "VeskTranslator" / "configV3.json") << user.dump();
  ::setenv("HOME", (root / "home").c_str(), 1);
  initial::SetHomeOverride((root / "home").string());
  initial::SetProgramPath((root / "bin" / "vesk-translator").string());

  // Declared before the App so that it is destroyed after it, as the App is handed a pointer to
  // it.
  FakeWindow window;
  App app;
  auto table = app.Methods();

  // The page's first call may come before start-up: it waits for the document.
  auto first =
      std::async(std::launch::async, [&] { return Call(table, "GetSettings", json::array()); });
  // A timeout means the call is still blocked. The async launch policy matters, because a deferred
  // call would report deferred here and not run until get().
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  app.Startup(&window);
  json doc = first.get();
  EXPECT_EQ(doc["common"]["theme"], "dark");
  EXPECT_EQ(doc["common"]["configFolder"], (root / "home" / "VeskTranslator").string());
  {
    std::lock_guard lock(window.mu);
    for (auto& [name, args] : window.events) EXPECT_NE(name, "notice") << args.dump();
  }

  // The page-facing table: exactly the methods of the contract, arguments checked.
  std::vector<std::string> names;
  for (auto& [name, h] : table) names.push_back(name);
  // The comparison is exact and depends on order, so a new page method must be added here at its
  // sorted place.
  EXPECT_EQ(names, (std::vector<std::string>{"AddJsEngine",
                                             "CallAction",
                                             "CallTranslator",
                                             "CheckUpdate",
                                             "ClearHistory",
                                             "ConfigureDesktopShortcuts",
                                             "DesktopSupport",
                                             "DownloadSoft",
                                             "ExportBook",
                                             "FindStar",
                                             "GetSettings",
                                             "GetUpdateInfo",
                                             "HoldWindowState",
                                             "HotkeyStatus",
                                             "ImportBook",
                                             "InstallSoft",
                                             "ListHistory",
                                             "ListModels",
                                             "ListStars",
                                             "OpenDirectory",
                                             "RecentApps",
                                             "RegisterHotkey",
                                             "RemoveHistory",
                                             "RemoveStars",
                                             "RestoreHistory",
                                             "SelectConfigFolder",
                                             "SetSettings",
                                             "StarCard",
                                             "SuspendHotkeys",
                                             "SwitchListenState",
                                             "TTS",
                                             "UnstarCard"}));
  EXPECT_EQ(Call(table, "AddJsEngine", {"anything.js"}), "./src/test.js");
  // The window goes where it was closed, at that size.
  EXPECT_EQ(window.placed, (std::vector<std::array<int, 4>>{{70, 80, 310, 600}}));

  // Only the configuration folder opens, whatever path the page sends.
  const fs::path folder = root / "home" / "VeskTranslator";
  // Neither the parent of the configuration folder nor a missing path inside it counts as the
  // folder, and an empty path is no shortcut to it.
  for (const std::string& other : {std::string("/tmp"), std::string(""), (root / "home").string(),
                                   (folder / "missing").string()})
    EXPECT_EQ(Call(table, "OpenDirectory", {other}),
              (json{{"error", "OpenDirectory: only the configuration folder opens"}}))
        << other;
  EXPECT_TRUE(window.opened.empty());
  // This spells the folder with a trailing "/./", which must still match; the window is then given
  // the plain path, not the page's spelling.
  EXPECT_EQ(Call(table, "OpenDirectory", {(folder / "." / "").string()}), nullptr);
  EXPECT_EQ(window.opened, std::vector<std::string>{folder.string()});
  window.openFails = true;
  EXPECT_EQ(Call(table, "OpenDirectory", {folder.string()}),
            (json{{"error", "无法打开文件夹：no file manager"}}));
  EXPECT_TRUE(state::ListenSwitch());
  // The text "false" is not a boolean, so it must be refused rather than converted.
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
  // The loaded 310 by 600 gives way to the 333 by 444 the window reports now.
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 333}, {"height", 444}}));
  EXPECT_EQ(saved["windowProperty"]["position"], (json{{"x", 12}, {"y", 34}}));
  EXPECT_EQ(saved["common"]["theme"], "light");

  // While the settings pages hold the translator's geometry, a close stores that
  // one, whatever size the window has then; released, the window's own again.
  EXPECT_EQ(Call(table, "HoldWindowState", {true}),
            (json{{"width", 333}, {"height", 444}, {"x", 12}, {"y", 34}}));
  // Stands for the window being resized while the geometry is held; the hold must still answer
  // 333, and the next close must still save 333 by 444.
  window.width = 850;
  window.height = 580;
  EXPECT_EQ(Call(table, "HoldWindowState", {true})["width"], 333)
      << "a second hold keeps the first";
  EXPECT_FALSE(app.BeforeClose(&window));
  saved = json::parse(std::ifstream(root / "home" / "VeskTranslator" / "configV3.json"));
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 333}, {"height", 444}}));
  // Drops the placement made at start-up, so the checks below count only what the releases cause.
  window.placed.clear();
  EXPECT_EQ(Call(table, "HoldWindowState", {false}), json::object());
  EXPECT_EQ(window.placed, (std::vector<std::array<int, 4>>{{12, 34, 333, 444}}))
      << "released, the window goes back to the translator's place and size";
  EXPECT_EQ(Call(table, "HoldWindowState", {false}), json::object());
  EXPECT_EQ(window.placed.size(), 1u) << "nothing held, nothing to put back";
  EXPECT_FALSE(app.BeforeClose(&window));
  saved = json::parse(std::ifstream(root / "home" / "VeskTranslator" / "configV3.json"));
  // The fake only records PlaceWindow and never resizes itself, so it still reports 850 by 580.
  // Saving that size shows the released geometry is no longer used.
  EXPECT_EQ(saved["windowProperty"]["size"], (json{{"width", 850}, {"height", 580}}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The result becomes the exit code, nonzero when a test fails, which is how a test runner
  // notices.
  return RUN_ALL_TESTS();
}
