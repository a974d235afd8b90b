// The hotkey thread's start-up: the wait, the bindings in order, then the loop.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/config/store.h"
#include "backend/initial/hotkey/hotkey.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "desktop/support/input_fakes.h"

namespace vesk::initial {
namespace {

using namespace std::chrono_literals;

TEST(HotkeyStartup, RegistersTheNonEmptyBindingsInOrderAfterTheWait) {
  config::SettingsForm doc;
  doc.hotkey.translate = "Ctrl+Shift+P";
  doc.hotkey.ocr = "";
  doc.hotkey.screen = "Alt+S";  // held by another program
  doc.hotkey.pronounce = "Alt+Q";
  config::Publish(doc);
  auto os = std::make_shared<input_testing::HotkeyOs>();
  // Key 0x53 with modifier 1 is Alt+S, so the fake refuses the binding for screen.
  os->takenElsewhere.insert({0x53, 1});
  hotkey::Registry registry(std::make_unique<input_testing::FakeHotkeyNative>(os));

  testing::internal::CaptureStdout();
  // The 400 ms wait leaves room for the check at 150 ms to fall well inside it.
  std::thread hotkeyThread([&] { RunHotkeyTask(registry, 400ms, [](const std::string&) {}); });
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(os->Calls().empty()) << "nothing is registered during the wait";
  // A page request made during the wait is served after the start-up registrations.
  auto page = std::async(std::launch::async,
                         [&] { return registry.RegisterHotkey("showWindow", "Alt+W"); });
  EXPECT_FALSE(page.get());
  // Quitting ends the loop, without which the join would block. The output is read only after the
  // join, when the thread can print no more.
  registry.Quit();
  hotkeyThread.join();
  std::string out = testing::internal::GetCapturedStdout();

  // Each entry is id, key and modifiers, where Alt is 1 and Ctrl+Shift is 6. The empty ocr binding
  // makes no call. Id 2 appears twice because the refused Alt+S does not use it up, so Alt+Q gets
  // it next, and the page's Alt+W follows with 3.
  std::vector<std::tuple<std::int32_t, std::uint16_t, std::uint8_t>> expected = {
      {1, 0x50, 6}, {2, 0x53, 1}, {2, 0x51, 1}, {3, 0x57, 1}};
  std::vector<std::tuple<std::int32_t, std::uint16_t, std::uint8_t>> made;
  for (const auto& c : os->Calls()) made.emplace_back(c.id, c.vk, c.mods);
  EXPECT_EQ(made, expected);
  EXPECT_EQ(registry.IdOf("translate"), 1);
  EXPECT_EQ(registry.IdOf("pronounce"), 2);
  EXPECT_EQ(registry.IdOf("showWindow"), 3);
  // Neither a refused binding nor an empty one leaves an id behind.
  EXPECT_FALSE(registry.IdOf("screen"));
  EXPECT_FALSE(registry.IdOf("ocr"));
  EXPECT_NE(out.find("Init hotkey error: Screen unable to register global hotkey, status: 0\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace vesk::initial
