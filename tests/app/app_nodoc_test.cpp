// Start-up without any document (first run, no default document beside the
// program): the failure reaches the page as a notice, the rest still starts, and
// closing does not write an empty document over the user's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "backend/app.h"
#include "backend/initial/config/config.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FakeWindow : public Shell {
 public:
  void Emit(const std::string& name, const json& args) override { events.push_back({name, args}); }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {1, 2}; }
  bool Dialog(const std::string&, const std::string&) override { return true; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
  std::vector<std::pair<std::string, json>> events;
};

TEST(AppStartup, MissingDefaultDocumentIsReportedAndNothingIsSaved) {
  fs::path root = fs::temp_directory_path() / ("vesk-nodoc-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "home");
  ::setenv("HOME", (root / "home").c_str(), 1);
  initial::SetHomeOverride((root / "home").string());
  initial::SetProgramPath((root / "bin" / "vesk-translator").string());

  FakeWindow window;
  App app;
  app.Startup(&window);

  ASSERT_EQ(window.events.size(), 1u);
  auto& [name, args] = window.events[0];
  EXPECT_EQ(name, "notice");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "config");
  std::string message = args[1];
  const std::string prefix = "初始化本地配置文件失败";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size()) << "the file error follows directly";
  EXPECT_EQ(args[2], "warning");

  // Page calls are still served.
  auto r = app.Methods().at("GetSettings")(json::array());
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_TRUE(json::parse(r.value).is_object());

  EXPECT_FALSE(app.BeforeClose(&window));
  EXPECT_FALSE(fs::exists(root / "home" / "VeskTranslator" / "configV3.json"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
