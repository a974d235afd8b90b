// A process killed at any moment while saving leaves the old or the new
// document, whole and readable, with its credentials.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "backend/config/settings.h"
#include "backend/config/store.h"
#include "core/support/temp_home.h"

namespace {

vesk::config::SettingsForm Doc(int generation) {
  vesk::config::SettingsForm d;
  std::string pad(20000 + generation % 7 * 3000, 'x');  // sizes differ between generations
  (void)d.Update({{"meta", {{"version", "3.0.0"}, {"description", pad}, {"checkedAt", std::to_string(generation)}}},
                  {"transServices", nlohmann::json::array({{{"name", "baidu"}, {"form", {{"id", "app-" + std::to_string(generation)}, {"key", "secret-key"}}}}})}});
  return d;
}

}  // namespace

TEST(SaveDurability, KilledMidSaveLeavesOldOrNewDocument) {
  vesk::testing::TempHome home;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // seal with the key file, as the child will
  auto path = home.path() / "configV3.json";
  vesk::config::SetConfigFilePath(path.string());
  ASSERT_FALSE(Doc(0).Save());

  std::mt19937 rng(12345);
  int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int g = 1;; ++g) (void)Doc(g).Save();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    auto [doc, err] = vesk::config::ReadSettings(path.string());
    ASSERT_TRUE(doc) << "round " << round;
    ASSERT_FALSE(err) << "round " << round << ": " << err.message();
    const std::string& gen = doc->meta.checkedAt;
    ASSERT_FALSE(gen.empty()) << "round " << round;
    EXPECT_EQ(doc->ToText(), Doc(std::stoi(gen)).ToText()) << "round " << round;
    EXPECT_EQ(doc->transServices->at(0).form->at("key"), "secret-key");
  }
  // Temporary files of killed saves are the only leftovers, and never the document.
  for (auto& e : std::filesystem::directory_iterator(home.path()))
    if (e.path() != path && e.path().filename().string().rfind(".configV3.json.tmp-", 0) != 0 &&
        e.path().filename() != ".local")
      ADD_FAILURE() << "unexpected file " << e.path();
}
