/*
 * Checks how the program settles its settings at start: comparing versions, reading the command
 * line, and the configuration step that joins the user's file with the shipped default. The
 * ConfigStep tests put a default document, and often a user file, into a temporary home, run
 * Config() and then look at the published Snapshot() and at the files left on disk. The comparison
 * of the two versions decides the path: a file of the same or a higher version is laid over the
 * default, an older one is merged and upgraded. Program path, run mode and the published document
 * are shared by the whole process, so the fixture sets them up anew for its tests.
 */
#include "backend/initial/config/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "backend/common/cmdline.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/config/version.h"
#include "core/support/temp_home.h"

namespace fs = std::filesystem;
using vesk::config::Snapshot;
using vesk::initial::Config;

// The verdict describes the first version as seen from the second. Parts compare as numbers, so
// "1.10" is larger than "1.9", and missing parts count as 0, so "1.2" equals "1.2.0". A part that
// is no usable number also counts as 0: "1..2" equals "1.0.2", and the twenty nines, too large for
// an integer, rank below "1".
TEST(CompareVersion, Cases) {
  struct {
    const char *a, *b, *want;
  } cases[] = {
      {"3.0.0", "3.0.1", "less"}, {"3.1", "3.0.9", "large"},
      {"1.2", "1.2.0", "equal"},  {"1.10", "1.9", "large"},
      {"x2", "1", "less"},        {"", "0", "equal"},
      {"-1", "0", "less"},        {"+2", "2", "equal"},
      {"1..2", "1.0.2", "equal"}, {"99999999999999999999", "1", "less"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vesk::config::CompareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Without -env the environment is "build". One or two dashes and both "-env dev" and "-env=dev"
// are accepted. Asking for help exits with 0, a wrong option or combination with 2.
TEST(CommandLine, Options) {
  struct {
    std::vector<const char*> argv;
    std::string env;
    bool exit;
    int code;
  } cases[] = {
      {{"p"}, "build", false, 0},
      {{"p", "-env", "dev"}, "dev", false, 0},
      {{"p", "-env=dev"}, "dev", false, 0},
      {{"p", "--env=dev"}, "dev", false, 0},
      {{"p", "--env", "test"}, "test", false, 0},
      {{"p", "word", "-env", "dev"}, "build", false, 0},  // parsing stops at the first word
      {{"p", "-h"}, "build", true, 0},
      {{"p", "-x"}, "build", true, 2},
      {{"p", "-env"}, "build", true, 2},
      {{"p", "--translate"}, "build", true, 2},
      {{"p", "--engines", "google"}, "build", true, 2},  // only with --translate
      {{"p", "--translate", "-", "--engines=google,deepl"}, "build", false, 0},
      {{"p", "--to", "en"}, "build", true, 2},  // only with --translate
      {{"p", "--translate", "x", "--from"}, "build", true, 2},
      {{"p", "--ocr", "a.png", "--from", "en"}, "build", false, 0},
      {{"p", "--ocr", "a.png", "--to", "en"}, "build", true, 2},  // to: only with --translate
      {{"p", "--ocr", "a.png", "--translate", "-"}, "build", true, 2},
      {{"p", "--ocr"}, "build", true, 2},
      {{"p", "--hidden", "-env", "dev"}, "dev", false, 0},
      {{"p", "--hidden=1"}, "build", true, 2},  // a switch takes no value
  };
  for (const auto& c : cases) {
    // The array has no closing null pointer, so the parser has to stay within the count it is
    // given.
    auto cl = vesk::ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(cl.env, c.env);
    EXPECT_EQ(cl.exit, c.exit);
    EXPECT_EQ(cl.exitCode, c.code);
    // Help and refusals alike carry the usage text, recognised here by its line about
    // environments.
    if (cl.exit) {
      EXPECT_NE(cl.output.find("开发环境：dev、build"), std::string::npos);
    }
    // In this table the flag is expected exactly when the first argument is "--hidden";
    // "--hidden=1" is refused and leaves it false. The size check covers the row that has just the
    // program name.
    EXPECT_EQ(cl.hidden, std::string(c.argv.size() > 1 ? c.argv[1] : "") == "--hidden");
  }
  const char* translate[] = {"p",         "--translate", "-", "--engines=google,deepl",
                             "--from=ja", "--to",        "en"};
  // Seven arguments, mixing both ways of giving a value. A lone "-" is taken as the value of
  // --translate and not as an option.
  auto cl = vesk::ParseCommandLine(7, translate);
  EXPECT_FALSE(cl.hidden);
  EXPECT_EQ(cl.translate, "-");
  EXPECT_EQ(cl.engines, "google,deepl");
  EXPECT_EQ(cl.from, "ja");
  EXPECT_EQ(cl.to, "en");
}

// A command line can carry one command for a program that is already running. A second command, or
// a command together with --translate, is refused with 2, and so is a --listen without on, off or
// toggle. A link is recognised by its scheme in either letter case and passed on unchanged.
TEST(CommandLine, CommandsForTheRunningProgram) {
  struct {
    std::vector<const char*> argv;
    const char* command;  // nullptr: none
    const char* arg;      // nullptr: none
    int code;             // -1: no exit
  } cases[] = {
      {{"p", "--show"}, "show", nullptr, -1},
      {{"p", "--show", "你好 world"}, "show", "你好 world", -1},
      {{"p", "--show", "-"}, "show", "-", -1},
      {{"p", "--show=-x"}, "show", "-x", -1},
      {{"p", "--show", "--env", "dev"}, "show", nullptr, -1},  // the next option is no text
      {{"p", "-selection"}, "selection", nullptr, -1},
      {{"p", "--screenshot"}, "screenshot", nullptr, -1},
      {{"p", "--screenshot-ocr"}, "screenshot-ocr", nullptr, -1},
      {{"p", "--quit"}, "quit", nullptr, -1},
      {{"p", "--listen", "toggle"}, "listen", "toggle", -1},
      {{"p", "--listen=off"}, "listen", "off", -1},
      {{"p", "vesk-translator://selection"}, "link", "vesk-translator://selection", -1},
      {{"p", "VESK-Translator:translate?text=a"}, "link", "VESK-Translator:translate?text=a", -1},
      {{"p", "--show", "vesk-translator://selection"}, "show", nullptr, 2},  // two commands
      {{"p", "other-word"}, nullptr, nullptr, -1},
      {{"p", "--listen", "maybe"}, nullptr, nullptr, 2},
      {{"p", "--listen"}, nullptr, nullptr, 2},
      {{"p", "--quit=now"}, nullptr, nullptr, 2},
      {{"p", "--show", "a", "--quit"}, "show", "a", 2},
      {{"p", "--selection", "--translate", "x"}, "selection", nullptr, 2},
  };
  for (const auto& c : cases) {
    auto cl = vesk::ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    std::string argv;
    for (const char* a : c.argv) argv += std::string(a) + " ";
    SCOPED_TRACE(argv);
    // Exit flag and code are folded into one number, so a line that wrongly exits with 0 still
    // differs from -1.
    EXPECT_EQ(cl.exit ? cl.exitCode : -1, c.code) << cl.output;
    // After a refusal there is no command to carry out, so the two columns below matter just for
    // lines that go on.
    if (cl.exit) continue;
    // The same placeholder replaces an empty optional and a null pointer, which keeps nullptr out
    // of the string comparison and makes a mismatch readable.
    EXPECT_EQ(cl.command.value_or("<none>"), c.command ? c.command : "<none>");
    EXPECT_EQ(cl.commandArg.value_or("<none>"), c.arg ? c.arg : "<none>");
  }
  // The help lists every command.
  const char* help[] = {"p", "--help"};
  std::string usage = vesk::ParseCommandLine(2, help).output;
  // The line break is part of most names, so "-screenshot" is not satisfied by the
  // "-screenshot-ocr" line.
  for (const char* name : {"-show [text]\n", "-selection\n", "-screenshot\n", "-screenshot-ocr\n",
                           "-listen on|off|toggle\n", "-quit\n", "vesk-translator://translate",
                           "vesk-translator://selection"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
}

// Lays out a program in <home>/app/bin with its own copy of the default document. A test may
// rewrite that default or the user file before it calls Config().
class ConfigStep : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = home_.path() / "app" / "bin";
    fs::create_directories(exe_ / "assets");
    // No program file is created; the path serves to find the assets folder beside it and the root
    // two levels up.
    vesk::initial::SetProgramPath((exe_ / "vesk-translator").string());
    // Set for each test because the development-mode test switches it.
    vesk::state::SetRunMode("build");
    WriteDefault("3.0.0");
  }
  // Clears the published document, so no test can pass on settings left by the one before.
  void TearDown() override { vesk::config::Publish({}); }

  // Starts from the real shipped document, so the tests notice when it changes. Raising the
  // version to 3.1.0 makes a 3.0.0 user file count as older and sends Config() down the upgrade
  // path.
  void WriteDefault(const std::string& version, const std::string& extraCommon = "") {
    std::string src = std::string(VESK_SOURCE_DIR_LITERAL) + "/assets/default.json";
    std::string text = home_.Read(src);
    auto pos = text.find("\"version\": \"3.0.0\"");
    // The 18 characters are the whole "version": "3.0.0" member. The shipped file has to contain
    // exactly that text, spacing included; otherwise pos is npos and replace throws.
    text.replace(pos, 18, "\"version\": \"" + version + "\"");
    if (!extraCommon.empty()) {
      auto c = text.find("\"common\": {");
      text.insert(c + 11, extraCommon);
    }
    home_.Write(exe_ / "assets" / "default.json", text);
  }
  // The name used in build mode; development mode writes devConfigV3.json in the same folder.
  fs::path ConfigFile() const { return home_.path() / "VeskTranslator" / "configV3.json"; }
  // Finds files set aside by Config(), known by ".broken-" in their names.
  std::vector<fs::path> Backups() const {
    std::vector<fs::path> out;
    // directory_iterator throws on a missing folder, and before the first run there may be none.
    if (!fs::exists(home_.path() / "VeskTranslator")) return out;
    for (auto& e : fs::directory_iterator(home_.path() / "VeskTranslator"))
      if (e.path().filename().string().find(".broken-") != std::string::npos)
        out.push_back(e.path());
    return out;
  }

  vesk::testing::TempHome home_;
  fs::path exe_;
};

TEST_F(ConfigStep, FirstRunCopiesDefaultByteForByteUserOnly) {
  ASSERT_FALSE(Config());
  EXPECT_EQ(home_.Read(ConfigFile()), home_.Read(exe_ / "assets" / "default.json"));
  struct stat st {};
  // The mode is read from the file itself; the mask below drops the file type bits. 0600 lets the
  // owner read and write and gives others nothing, which matters because the settings can hold
  // service keys.
  ASSERT_EQ(stat(ConfigFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Snapshot()->meta.version, "3.0.0");
  EXPECT_EQ(Snapshot()->transServices->size(), 9u);
  auto paths = vesk::initial::GetPaths();
  EXPECT_EQ(paths.rootPath, home_.path().string());  // two levels above <home>/app/bin
  EXPECT_EQ(vesk::config::ConfigFilePath(), ConfigFile().string());
}

TEST_F(ConfigStep, DevModeUsesRootAssetsAndDevNames) {
  vesk::state::SetRunMode("dev");
  fs::create_directories(home_.path() / "assets");
  // Its version differs from the 3.0.0 in bin/assets, so finding 9.9 in the snapshot proves which
  // of the two defaults was read.
  home_.Write(home_.path() / "assets" / "devDefault.json", R"({"meta":{"version":"9.9"}})");
  // program in <home>/app/bin → root is <home>
  ASSERT_FALSE(Config());
  EXPECT_TRUE(fs::exists(home_.path() / "VeskTranslator" / "devConfigV3.json"));
  EXPECT_EQ(Snapshot()->meta.version, "9.9");
  vesk::state::SetRunMode("build");
}

// With neither a user file nor a default there is nothing to start from. The error names the
// missing file, Snapshot() still gives a document that can be read, and no empty user file is
// written that a later run would take for real settings.
TEST_F(ConfigStep, MissingDefaultOnFirstRunFailsAndLeavesEmptyDocument) {
  fs::remove(exe_ / "assets" / "default.json");
  vesk::Error err = Config();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("default.json"), std::string::npos);
  EXPECT_FALSE(Snapshot()->common.has_value());
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

// 4.0 against 3.0.0 takes the overlay path: members in the file win, and members it lacks, such as
// hcArea, come from the default.
TEST_F(ConfigStep, SameOrHigherVersionOverlaysUserFile) {
  home_.Write(ConfigFile(), R"({"meta":{"version":"4.0"},"common":{"theme":"dark"}})");
  ASSERT_FALSE(Config());
  auto doc = Snapshot();
  // The version is the running program's, never the file's: a file that names an
  // update downloaded but not installed must not make this program that update.
  EXPECT_EQ(doc->meta.version, "3.0.0");
  EXPECT_EQ(doc->common->theme, "dark");
  EXPECT_EQ(doc->common->hcArea, "global");  // from the default
  EXPECT_EQ(doc->transServices->size(), 9u);
}

// An upgrade must not claim key combinations the user never chose, so the three hotkeys arrive
// empty while the existing Alt+T stays.
TEST_F(ConfigStep, OlderVersionGainsTheScreenshotHotkeysUnboundAndTheOcrList) {
  WriteDefault("3.1.0");
  home_.Write(ConfigFile(), R"({"meta":{"version":"3.0.0"},"hotkey":{"translate":"Alt+T",
    "sections":[{"label":"划词翻译","value":"translate","tip":"t"}]}})");
  ASSERT_FALSE(Config());
  auto doc = Snapshot();
  EXPECT_EQ(doc->hotkey.translate, "Alt+T");
  EXPECT_EQ(doc->hotkey.ocrTranslate, "");
  EXPECT_EQ(doc->hotkey.ocr, "");
  EXPECT_EQ(doc->hotkey.screen, "");
  // Value and label are joined so one comparison covers content and order. The old file had one
  // row and seven come out, because the rows are taken from the default.
  std::vector<std::string> rows;
  for (const auto& row : *doc->hotkey.sections)
    rows.push_back(row.at("value") + ":" + row.at("label"));
  EXPECT_EQ(rows, (std::vector<std::string>{"translate:划词翻译", "ocrTranslate:截图翻译",
                                            "ocr:文字识别", "screen:截图", "showWindow:显示窗口",
                                            "runPause:开关划词", "pronounce:朗读选中"}));
  ASSERT_TRUE(doc->ocrServices);
  // The user file has no OCR list at all, so the single entry comes from the default.
  ASSERT_EQ(doc->ocrServices->size(), 1u);
  EXPECT_EQ(doc->ocrServices->at(0).label, "本地识别 (Tesseract)");
  EXPECT_EQ(doc->ocrServices->at(0).form->at("lang"), "");
}

// The upgrade depends on both the service and the value: baidu with "" becomes "generate", baidu
// with "medicine" stays, and deepl with "" stays because the empty value has this meaning for
// baidu alone.
TEST_F(ConfigStep, OlderVersionMovesBaiduGeneralTranslationToItsValue) {
  WriteDefault("3.1.0");
  // "" once stood for general translation; it selects field translation with no field.
  home_.Write(ConfigFile(), R"({"meta":{"version":"3.0.0"},"transServices":[
    {"name":"baidu","form":{"id":"a","domain":""}},
    {"name":"baidu","form":{"domain":"medicine"}},
    {"name":"deepl","form":{"domain":""}}]})");
  ASSERT_FALSE(Config());
  auto doc = Snapshot();
  ASSERT_GT(doc->transServices->size(), 3u);  // services it did not know follow
  EXPECT_EQ(doc->transServices->at(0).form->at("domain"), "generate");
  EXPECT_EQ(doc->transServices->at(0).form->at("id"), "a");
  EXPECT_EQ(doc->transServices->at(1).form->at("domain"), "medicine");
  EXPECT_EQ(doc->transServices->at(2).form->at("domain"), "");

  // The shipped document offers general translation under its own value.
  auto shipped = nlohmann::json::parse(
      home_.Read(std::string(VESK_SOURCE_DIR_LITERAL) + "/assets/default.json"));
  // Read straight from the source tree without Config(), so a first run starts with the same value
  // that an upgrade produces.
  for (const auto& svc : shipped["transServices"]) {
    if (svc["name"] != "baidu") continue;
    EXPECT_EQ(svc["form"]["domain"], "generate");
    for (const auto& field : svc["sections"]["form"]) {
      if (field["value"] == "domain") {
        // The first choice in the list has to agree with the form's preset value above.
        EXPECT_EQ(field["list"][0]["value"], "generate");
      }
    }
  }
}

// Actions are given by engine, not by name: "ds" runs on openai and gets them although no shipped
// service has that name. A list the user already has, as for ollama, is left as it is, and google,
// which is no large model, gets none.
TEST_F(ConfigStep, OlderVersionGivesLargeModelsTheirActionsAndKeepsInstances) {
  WriteDefault("3.1.0");
  home_.Write(ConfigFile(), R"({"meta":{"version":"3.0.0"},"transServices":[
    {"name":"openai","form":{"model":"m"}},
    {"name":"ds","engine":"openai","label":"DeepSeek","form":{"model":"ds-chat"}},
    {"name":"ollama","actions":[{"name":"押韵","prompt":"Rhyme {text}"}]},
    {"name":"google"}]})");
  ASSERT_FALSE(Config());
  auto doc = Snapshot();
  // Looks entries up by name because their positions depend on what the default adds. The
  // reference stays valid as long as doc holds the snapshot; a missing name throws and so fails
  // the test.
  auto entry = [&](const std::string& name) -> const vesk::config::TransService& {
    for (const auto& svc : *doc->transServices)
      if (svc.name == name) return svc;
    throw std::runtime_error("no entry " + name);
  };
  auto actionNames = [](const vesk::config::TransService& svc) {
    std::vector<std::string> out;
    // An entry without actions is read as an empty list, so the comparison fails cleanly instead
    // of the access throwing.
    for (const auto& a : svc.actions.value_or(std::vector<vesk::config::StrMap>{}))
      out.push_back(a.at("name"));
    return out;
  };
  const std::vector<std::string> shipped{"润色", "解释", "总结"};
  EXPECT_EQ(actionNames(entry("openai")), shipped);
  EXPECT_EQ(actionNames(entry("ds")), shipped);
  EXPECT_EQ(entry("ds").engine, "openai");
  EXPECT_EQ(entry("ds").form->at("model"), "ds-chat");
  EXPECT_EQ(actionNames(entry("ollama")), std::vector<std::string>{"押韵"});
  EXPECT_FALSE(entry("google").actions);
  // The engine added since comes after the user's own list.
  EXPECT_EQ(doc->transServices->back().name, "anthropic");
  EXPECT_EQ(actionNames(entry("anthropic")), shipped);
}

// The file sets a few members in several sections, to show that the merge goes member by member:
// what it sets is kept, what it leaves out is filled in beside it.
TEST_F(ConfigStep, OlderVersionMergesKeepingUserChoicesAndNewDefaultMembers) {
  WriteDefault("3.1.0");
  home_.Write(ConfigFile(), R"({"meta":{"version":"3.0.0","updateUrl":"https://h/u-{os}.json"},
    "common":{"theme":"dark","srcLang":"en","historyLimit":50,
      "targetLanguages":[{"label":"英文","value":"en"},{"label":"中文","value":"zh"}]},
    "windowProperty":{"pinState":true},
    "transServices":[{"name":"google","label":"mine"}],
    "hotkey":{"translate":"Alt+Q","sections":[{"label":"old","value":"translate"}]}})");
  // Read before Config() runs, so the last check can prove that the upgrade changed the document
  // in memory and not the file.
  std::string before = home_.Read(ConfigFile());
  ASSERT_FALSE(Config());
  auto doc = Snapshot();
  EXPECT_EQ(doc->meta.version, "3.1.0");
  EXPECT_EQ(doc->meta.updateUrl,
            "https://h/u-{os}.json");  // a self-hosted release stays the source
  EXPECT_EQ(doc->common->theme, "dark");
  EXPECT_EQ(doc->common->srcLang, "en");
  EXPECT_EQ(doc->common->hcCursor, "standard");  // added by the newer default, not lost
  EXPECT_TRUE(doc->common->saveHistory);
  EXPECT_EQ(doc->common->historyLimit, 50);
  // The user's languages as they were, then those added since, each once.
  std::vector<std::string> targets;
  for (const auto& option : *doc->common->targetLanguages) targets.push_back(option.at("value"));
  // Two languages of the user, zh-Hant and the six named below already make nine. The check also
  // guards the step to begin() + 3.
  ASSERT_GT(targets.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + 3),
            (std::vector<std::string>{"en", "zh", "zh-Hant"}));
  EXPECT_EQ(doc->common->targetLanguages->at(0).at("label"), "英文");
  for (const char* added : {"ar", "pt", "it", "vi", "th", "id"})
    EXPECT_EQ(std::count(targets.begin(), targets.end(), added), 1) << added;
  // The file has no source languages, so the whole list is the default's and starts with automatic
  // detection.
  EXPECT_EQ(doc->common->sourceLanguages->at(0).at("value"), "auto");
  EXPECT_TRUE(doc->windowProperty->pinState);
  // pinState came from the file and the size from the default, within the same section.
  EXPECT_EQ(doc->windowProperty->size->at("width"), 300);
  // The user's list first; services the older file did not know follow as they come.
  ASSERT_GT(doc->transServices->size(), 1u);
  EXPECT_EQ((*doc->transServices)[0].label, "mine");
  std::vector<std::string> names;
  for (const auto& svc : *doc->transServices) names.push_back(svc.name);
  // Google is in both lists and must not appear twice; the user's entry with the label "mine" is
  // the one that stays.
  EXPECT_EQ(std::count(names.begin(), names.end(), "google"), 1);
  for (const char* added : {"openai", "ollama"}) {
    auto it = std::find_if(doc->transServices->begin(), doc->transServices->end(),
                           [&](const auto& svc) { return svc.name == added; });
    ASSERT_NE(it, doc->transServices->end()) << added;
    // Services that come with an upgrade are switched off, so nothing is sent to them until the
    // user turns them on.
    EXPECT_FALSE(it->state) << added;
    if (it->name == "openai") {
      EXPECT_EQ(it->form->at("key"), "");  // the hosted one has no key
    }
  }
  EXPECT_EQ(doc->hotkey.translate, "Alt+Q");
  EXPECT_EQ(doc->hotkey.showWindow, "Ctrl+Shift+O");
  EXPECT_NE((*doc->hotkey.sections)[0].at("label"), "old");  // rows always from the default
  EXPECT_EQ(home_.Read(ConfigFile()), before);               // not saved until close
}

// Three ways a file can be unusable: valid JSON with an empty version, text that is not JSON, and
// bytes that are not text. In all of them the old content must survive in a backup before the
// default takes its place.
TEST_F(ConfigStep, BrokenFilesAreBackedUpThenReplaced) {
  const char* broken[] = {"{\"meta\":{\"version\":\"\"}}", "{not json",
                          "\x89PNG\r\n\x1a\n\xff\xff"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    // Removes the backup of the previous round, so the count of one below belongs to this round.
    for (auto& b : Backups()) fs::remove(b);
    home_.Write(ConfigFile(), text);
    vesk::Error err = Config();
    ASSERT_TRUE(err);  // the notice tells the user where the old file went
    auto backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_NE(err.message().find(backups[0].string()), std::string::npos);
    // The backup holds the same bytes, so the user can still repair the file by hand.
    EXPECT_EQ(home_.Read(backups[0]), text);
    EXPECT_EQ(home_.Read(ConfigFile()), home_.Read(exe_ / "assets" / "default.json"));
    EXPECT_EQ(Snapshot()->meta.version, "3.0.0");
  }
}

// One member of the wrong type does not discard the file: autoBoot is named in the error, and
// theme next to it still applies. An error from Config() therefore does not mean that nothing was
// loaded.
TEST_F(ConfigStep, MismatchIsReportedRestApplied) {
  home_.Write(ConfigFile(),
              R"({"meta":{"version":"3.0.0"},"common":{"autoBoot":5,"theme":"dark"}})");
  vesk::Error err = Config();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("autoBoot"), std::string::npos);
  EXPECT_EQ(Snapshot()->common->theme, "dark");
}

TEST_F(ConfigStep, UnreadableOrHugeFilesNeverLoseTheUsersFile) {
  // A folder where the file should be: reported, left alone, default in memory.
  fs::create_directories(ConfigFile() / "inside");
  vesk::Error err = Config();
  ASSERT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(ConfigFile() / "inside"));
  EXPECT_EQ(Snapshot()->meta.version, "3.0.0");
  fs::remove_all(ConfigFile());

  // A FIFO would block an ordinary open until someone writes to it.
  ASSERT_EQ(mkfifo(ConfigFile().c_str(), 0600), 0);
  err = Config();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("not a regular file"), std::string::npos) << err.message();
  // Looks at the file's type without opening it, since opening the FIFO here could block the test
  // itself.
  EXPECT_EQ(fs::symlink_status(ConfigFile()).type(), fs::file_type::fifo);
  EXPECT_EQ(Snapshot()->meta.version, "3.0.0");
  EXPECT_TRUE(Backups().empty());
  fs::remove(ConfigFile());

  // Larger than any settings document can be: moved aside, default takes its place.
  {
    // 65 MiB, or 68,157,440 bytes. The 28 characters written over the start are a complete
    // document and the rest is blanks, which JSON allows, so the size alone is the reason for the
    // refusal.
    std::string big(65u << 20, ' ');
    big.replace(0, 28, R"({"meta":{"version":"3.0.0"}})");
    home_.Write(ConfigFile(), big);
  }
  err = Config();
  ASSERT_TRUE(err);
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  // The full size shows that the file was moved whole and not cut.
  EXPECT_EQ(fs::file_size(backups[0]), 65u << 20);
  EXPECT_EQ(home_.Read(ConfigFile()), home_.Read(exe_ / "assets" / "default.json"));
}

// Runs the whole circle: load, change, save, forget, load again. It also plants a half-written
// temporary file, as an interrupted save would leave it.
TEST_F(ConfigStep, SecondRunReadsBackWhatWasSaved) {
  ASSERT_FALSE(Config());
  auto leftover = home_.path() / "VeskTranslator" / ".configV3.json.tmp-42";
  home_.Write(leftover, "{half");
  // The two blank elements hold places 0 and 1 of the list, so the key goes to the third service,
  // index 2.
  vesk::config::Modify([](vesk::config::SettingsForm& d) {
    return d.Update({{"common", {{"theme", "dark"}}},
                     {"transServices",
                      nlohmann::json::array({{}, {}, {{"form", {{"key", "baidu-secret"}}}}})}});
  });
  ASSERT_FALSE(Snapshot()->Save());
  std::string saved = home_.Read(ConfigFile());
  // The key must not stand in the file as plain text, yet the second run below has to give back
  // the same key.
  EXPECT_EQ(saved.find("baidu-secret"), std::string::npos);
  // Drops the document in memory, so the values checked below can only come from the disk.
  vesk::config::Publish({});
  ASSERT_FALSE(Config());
  EXPECT_EQ(Snapshot()->common->theme, "dark");
  EXPECT_EQ((*Snapshot()->transServices)[2].form->at("key"), "baidu-secret");
  EXPECT_FALSE(fs::exists(leftover));  // a crashed save's temporary is cleared at start
}
