// Start at login on Linux: the XDG autostart entry in a private configuration
// folder, its Exec line for awkward program paths, and entries switched off by hand.
#include "backend/pkg/autostart/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::autostart {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    config = fs::temp_directory_path() / ("vesk-autostart-" + std::to_string(::getpid()));
    fs::remove_all(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    entry = config / "autostart" / "vesk-translator.desktop";
  }
  void TearDown() override { fs::remove_all(config); }

  std::string Entry() {
    std::ifstream in(entry);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  fs::path config, entry;
};

TEST_F(Autostart, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  EXPECT_FALSE(Enabled());
  ASSERT_FALSE(Set(true, "/usr/bin/vesk-translator"));
  EXPECT_TRUE(Enabled());
  std::string text = Entry();
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/usr/bin/vesk-translator --hidden\n"), std::string::npos) << text;

  ASSERT_FALSE(Set(false, "/usr/bin/vesk-translator"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(Enabled());
  EXPECT_FALSE(Set(false, "/usr/bin/vesk-translator")) << "removing what is not there is fine";
}

TEST_F(Autostart, ExecLineQuotesAwkwardProgramPaths) {
  struct Case {
    std::string program, exec;
  } cases[] = {
      {"/opt/vesk/vesk-translator", "/opt/vesk/vesk-translator"},
      {"/home/li si/bin/vesk", R"("/home/li si/bin/vesk")"},
      // Quoting escapes a backslash, the desktop-entry value escapes it again.
      {R"(/a"b$c`d\e/vesk)", R"("/a\\"b\\$c\\`d\\\\e/vesk")"},
      {"/data/100%/vesk", "/data/100%%/vesk"},
      {"/软件/翻译/vesk", "/软件/翻译/vesk"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(Set(true, c.program));
    EXPECT_NE(Entry().find("\nExec=" + c.exec + " --hidden\n"), std::string::npos) << c.program << "\n"
                                                                          << Entry();
  }
}

TEST_F(Autostart, EntriesSwitchedOffByHandCountAsOff) {
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=vesk\n" << line << "\n";
    EXPECT_FALSE(Enabled()) << line;
  }
  // The same key in another group is not the entry's.
  std::ofstream(entry) << "[Desktop Entry]\nExec=vesk\n[Desktop Action x]\nHidden=true\n";
  EXPECT_TRUE(Enabled());
}

TEST_F(Autostart, FailuresAreReported) {
  fs::create_directories(config);
  std::ofstream(config / "autostart") << "a file where the folder belongs";
  EXPECT_TRUE(Set(true, "/usr/bin/vesk-translator"));
  EXPECT_FALSE(Enabled());
  EXPECT_TRUE(Set(true, "")) << "without a program file there is nothing to start";
}

// After an upgrade the running file reads as "<path> (deleted)": the entry names the
// program as installed (the package's launcher), and a program whose file is gone
// is refused rather than written into an entry that starts nothing.
TEST_F(Autostart, TheEntryNamesTheInstalledProgram) {
  const fs::path root = config / "root";
  const fs::path lib = root / "usr/lib/vesk-translator/vesk-translator";
  const fs::path bin = root / "usr/bin/vesk-translator";
  const fs::path opt = root / "opt/100% vesk/vesk-translator";
  for (const fs::path& p : {lib, opt}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "program";
  }
  fs::create_directories(bin.parent_path());
  fs::create_symlink("../lib/vesk-translator/vesk-translator", bin);
  struct Case {
    std::string running, installed;
  } cases[] = {
      {lib.string(), bin.string()},
      {lib.string() + " (deleted)", bin.string()},  // upgraded: the new file is there
      {opt.string(), opt.string()},
      {opt.string() + " (deleted)", opt.string()},
      {(root / "gone/vesk-translator (deleted)").string(), ""},
      {(root / "gone/vesk-translator").string(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InstalledPath(c.running), c.installed) << c.running;

  const Error refused = Set(true, InstalledPath((root / "gone/vesk-translator (deleted)").string()));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.message().find("重新启动程序"), std::string::npos) << refused.message();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(InstalledPath(ProgramFile()), ProgramFile());
  EXPECT_FALSE(ProgramFile().empty());
}

}  // namespace
}  // namespace vesk::autostart
