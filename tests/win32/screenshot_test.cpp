// The screenshot hotkeys and --ocr in the Windows build: there is no recogniser there
// yet, so each says so in one line instead of failing.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "backend/pkg/ocr/ocr.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"

namespace {

struct Page final : vesk::Shell {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int shows = 0;
  void Emit(const std::string& name, const nlohmann::json& args) override {
    std::lock_guard lock(mu);
    events.emplace_back(name, args);
  }
  void ShowWindow() override {
    std::lock_guard lock(mu);
    ++shows;
  }
  std::pair<int, int> WindowSize() override { return {0, 0}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
};

TEST(Win32Screenshot, EachHotkeyShowsOneLineThatItIsNotAvailableYet) {
  for (const char* name : {"ocrTranslate", "ocr", "screen"}) {
    Page page;
    int translated = 0;
    vesk::services::HotkeyActions actions(
        page, [&](const std::string&, const std::string&, const std::string&) { ++translated; });
    actions.Screenshot(name, {});
    using Events = std::vector<std::pair<std::string, nlohmann::json>>;
    EXPECT_EQ(page.events,
              (Events{{"ocrNotice", nlohmann::json::array({"Windows 版暂不支持截图翻译"})}}))
        << name;
    EXPECT_EQ(page.shows, 1) << name;
    EXPECT_EQ(translated, 0) << name;
  }
}

TEST(Win32Screenshot, ImageFilesAreNotReadYet) {
  auto image = vesk::ocr::ReadImageFile("C:\\shot.png");
  EXPECT_EQ(image.err.message(), "Windows 版暂不支持截图翻译");
}

}  // namespace
