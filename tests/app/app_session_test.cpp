// The App as a desktop citizen, with a real configuration folder and a fake
// window that has a tray: an old document gains the new members, the login
// start switch shows and changes the real entry, the tray's listen item and the
// page's switch stay in step through the bridge, closing hides to the tray, and
// what the back end writes to the document reaches the page's copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "backend/app.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/autostart/autostart.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TrayWindow : public Shell {
 public:
  void Emit(const std::string& name, const json& args) override {
    std::lock_guard lock(mu);
    events.push_back({name, args});
  }
  void ShowWindow() override {}
  void HideWindow() override { ++hidden; }
  bool TrayShown() override { return tray; }
  void SetTrayListen(bool on) override { trayListen = on; }
  void Notify(const std::string& title, const std::string& body) override {
    notices.push_back(title + "|" + body);
  }
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {1, 2}; }
  bool Dialog(const std::string&, const std::string&) override { return true; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }

  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  bool tray = true;
  std::optional<bool> trayListen;
  int hidden = 0;
  std::vector<std::string> notices;
};

json Call(shell::MethodTable& t, const std::string& method, const json& args) {
  auto r = t.at(method)(args);
  if (!r) return json{{"error", r.err.message()}};
  return json::parse(r.value);
}

class AppSession : public ::testing::Test {
 protected:
  // One start-up for the suite, stopped after it.
  static void SetUpTestSuite() {
    const char* src = std::getenv("VESK_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    root = fs::temp_directory_path() / ("vesk-session-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin" / "assets");
    fs::copy_file(fs::path(src) / "assets" / "default.json",
                  root / "bin" / "assets" / "default.json");
    // A document written before the tray existed, whose login switch is out of
    // date: the entry exists, the document says off.
    json user = json::parse(std::ifstream(fs::path(src) / "assets" / "default.json"));
    user["common"].erase("closeToTray");
    user["common"].erase("trayNoticeShown");
    user["common"]["autoBoot"] = false;
    user["windowProperty"]["listenState"] = true;
    fs::create_directories(root / "home" / "VeskTranslator");
    std::ofstream(root / "home" / "VeskTranslator" / "configV3.json") << user.dump();
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    initial::SetHomeOverride((root / "home").string());
    initial::SetProgramPath((root / "bin" / "vesk-translator").string());
    ASSERT_FALSE(autostart::Set(true, "/usr/bin/vesk-translator"));

    app = new App();
    window = new TrayWindow();
    table = new shell::MethodTable(app->Methods());
    app->Startup(window);
  }

  static void TearDownTestSuite() { app->Stop(); }

  static json Page() { return Call(*table, "GetSettings", json::array()); }
  static json Saved() {
    return json::parse(std::ifstream(root / "home" / "VeskTranslator" / "configV3.json"));
  }

  static inline fs::path root;
  static inline App* app;
  static inline TrayWindow* window;
  static inline shell::MethodTable* table;
};

TEST_F(AppSession, OldDocumentGainsTrayMembersAndShowsTheRealLoginStart) {
  json common = Page()["common"];
  EXPECT_EQ(common["closeToTray"], true) << "unset, and the desktop shows a tray";
  EXPECT_EQ(common["trayNoticeShown"], false);
  EXPECT_EQ(common["autoBoot"], true) << "the entry exists whatever the document said";
  EXPECT_EQ(window->trayListen, true) << "the tray starts in step with the document";
}

TEST_F(AppSession, LoginSwitchWritesAndRemovesTheEntry) {
  fs::path entry = root / "config" / "autostart" / "vesk-translator.desktop";
  EXPECT_EQ(Call(*table, "SetSettings", {"common", {{"common", {{"autoBoot", false}}}}}), nullptr);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Call(*table, "SetSettings", {"common", {{"common", {{"autoBoot", true}}}}}), nullptr);
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\nExec=" + autostart::ProgramFile() + " --hidden\n"), std::string::npos) << text;

  // An entry that cannot be written leaves the switch showing the truth, with a notice.
  EXPECT_EQ(Call(*table, "SetSettings", {"common", {{"common", {{"autoBoot", false}}}}}), nullptr);
  fs::create_directories(root / "config");
  fs::remove_all(root / "config" / "autostart");
  std::ofstream(root / "config" / "autostart") << "a file where the folder belongs";
  EXPECT_EQ(Call(*table, "SetSettings", {"common", {{"common", {{"autoBoot", true}}}}}), nullptr);
  EXPECT_EQ(Page()["common"]["autoBoot"], false);
  std::lock_guard lock(window->mu);
  ASSERT_FALSE(window->events.empty());
  EXPECT_EQ(window->events.back().first, "notice");
  EXPECT_EQ(window->events.back().second[0], "开机自启动");
  fs::remove(root / "config" / "autostart");
}

TEST_F(AppSession, TrayListenItemAndPageSwitchStayInStep) {
  // The page's switch, both ways it reaches the back end.
  EXPECT_EQ(Call(*table, "SwitchListenState", {false}), nullptr);
  EXPECT_EQ(window->trayListen, false);
  EXPECT_EQ(Call(*table, "SetSettings",
                 {"windowProperty", {{"windowProperty", {{"listenState", true}}}}}),
            nullptr);
  EXPECT_EQ(window->trayListen, true);

  // The tray's item: the page is told and the document follows.
  {
    std::lock_guard lock(window->mu);
    window->events.clear();
  }
  app->TrayListen(false);
  EXPECT_EQ(Page()["windowProperty"]["listenState"], false);
  EXPECT_FALSE(state::ListenSwitch());
  std::lock_guard lock(window->mu);
  ASSERT_EQ(window->events.size(), 1u);
  EXPECT_EQ(window->events[0].first, "updateHomeProperty");
  EXPECT_EQ(window->events[0].second, (json::array({{{"listenState", false}}})));
}

TEST_F(AppSession, ClosingHidesToTheTrayAndSavesTellingHowToQuitOnce) {
  window->tray = true;
  EXPECT_TRUE(app->BeforeClose(window));
  EXPECT_EQ(window->hidden, 1);
  ASSERT_EQ(window->notices.size(), 1u);
  EXPECT_NE(window->notices[0].find("退出"), std::string::npos);
  json saved = Saved();
  EXPECT_EQ(saved["common"]["trayNoticeShown"], true);
  EXPECT_EQ(saved["windowProperty"]["position"], (json{{"x", 1}, {"y", 2}}));

  EXPECT_TRUE(app->BeforeClose(window));
  EXPECT_EQ(window->hidden, 2);
  EXPECT_EQ(window->notices.size(), 1u) << "told only the first time";

  // Switched off, or no tray to come back from: the window closes.
  EXPECT_EQ(Call(*table, "SetSettings", {"common", {{"common", {{"closeToTray", false}}}}}),
            nullptr);
  EXPECT_FALSE(app->BeforeClose(window));
  EXPECT_EQ(Call(*table, "SetSettings", {"common", {{"common", {{"closeToTray", true}}}}}),
            nullptr);
  window->tray = false;
  EXPECT_FALSE(app->BeforeClose(window));
  EXPECT_EQ(window->hidden, 2);
  window->tray = true;
}

// The page keeps a copy of the whole document and sends it back whole with every
// edit. What the back end writes itself must reach that copy ("settingsChanged"),
// or the next edit undoes it.
class PageCopy {
 public:
  PageCopy(TrayWindow& window, json doc) : window_(window), doc_(std::move(doc)) { Take(); }
  // Takes the back end's changes sent since the last look, as the page merges them.
  void Take() {
    std::lock_guard lock(window_.mu);
    for (; seen_ < window_.events.size(); ++seen_) {
      const auto& [name, args] = window_.events[seen_];
      if (name != "settingsChanged") continue;
      for (const auto& [section, members] : args[0].items())
        for (const auto& [member, value] : members.items()) doc_[section][member] = value;
    }
  }
  json& operator[](const char* section) { return doc_[section]; }
  // An edit of the user's: the whole copy goes back.
  void Save(shell::MethodTable& t) {
    Take();
    doc_["common"]["autoCopy"] = !doc_["common"]["autoCopy"].get<bool>();
    EXPECT_EQ(Call(t, "SetSettings", {"common", doc_}), nullptr);
  }
  int Count(const std::string& event, const std::string& title) {
    std::lock_guard lock(window_.mu);
    int n = 0;
    for (const auto& [name, args] : window_.events)
      if (name == event && (title.empty() || args[0] == title)) ++n;
    return n;
  }

 private:
  TrayWindow& window_;
  json doc_;
  std::size_t seen_ = 0;
};

TEST_F(AppSession, WhatTheBackEndWritesSurvivesThePagesNextEdits) {
  window->tray = true;
  EXPECT_EQ(Call(*table, "SetSettings",
                 {"common", {{"common", {{"closeToTray", true}, {"trayNoticeShown", false}}}}}),
            nullptr);
  PageCopy page(*window, Page());

  // The first close to the tray tells how to quit, once, edits after it or not.
  const std::size_t told = window->notices.size();
  EXPECT_TRUE(app->BeforeClose(window));
  EXPECT_EQ(window->notices.size(), told + 1);
  page.Save(*table);
  EXPECT_TRUE(app->BeforeClose(window));
  page.Save(*table);
  EXPECT_TRUE(app->BeforeClose(window));
  EXPECT_EQ(window->notices.size(), told + 1) << "the page's edits brought the notice back";
  EXPECT_EQ(Saved()["common"]["trayNoticeShown"], true);

  // A login start that cannot be set is tried once, when switched on, not at every edit.
  fs::create_directories(root / "config");
  fs::remove_all(root / "config" / "autostart");
  std::ofstream(root / "config" / "autostart") << "a file where the folder belongs";
  page.Take();
  page["common"]["autoBoot"] = false;
  page.Save(*table);
  const int failed = page.Count("notice", "开机自启动");
  page["common"]["autoBoot"] = true;
  page.Save(*table);
  EXPECT_EQ(page.Count("notice", "开机自启动"), failed + 1);
  page.Save(*table);
  page.Save(*table);
  EXPECT_EQ(page.Count("notice", "开机自启动"), failed + 1) << "retried at every edit";
  EXPECT_EQ(page["common"]["autoBoot"], false);
  EXPECT_EQ(Page()["common"]["autoBoot"], false);
  fs::remove(root / "config" / "autostart");
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
