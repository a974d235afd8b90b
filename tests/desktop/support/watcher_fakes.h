/*
 * Replaces the operating system under the watcher with plain data that a test sets and reads back.
 * FakeDesktop holds the inputs (settings, front application, cursor, clipboard answers, clock) and
 * records the effects. MakeDeps turns both into the callbacks a Watcher takes, so a test changes a
 * field, sends an event and checks the counters.
 */
#pragma once
// Fakes of the OS side of the selection watcher, for unit tests.
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "backend/config/settings.h"
#include "backend/utils/mouse/mouse.h"
#include "backend/watcher/loop.h"

namespace vesk::watcher::testing {

// Wall clock under the test's control.
struct FakeClock {
  std::int64_t now = 1'700'000'000'000;
  void Advance(std::int64_t ms) { now += ms; }
};

// Hands out scripted key-state words; the last one repeats.
class ScriptedKeyState final : public mouse::KeyState {
 public:
  explicit ScriptedKeyState(std::deque<std::int16_t> words) : words_(std::move(words)) {}
  std::int16_t LeftButton() override {
    ++reads;
    // The last word is never popped, so words 1, 2 read as 1, 2, 2, 2. An empty script reads as 0.
    if (words_.size() > 1) {
      const std::int16_t w = words_.front();
      words_.pop_front();
      return w;
    }
    return words_.empty() ? 0 : words_.front();
  }
  int reads = 0;

 private:
  std::deque<std::int16_t> words_;
};

inline constexpr std::uint64_t kIBeam = 0x1001;
inline constexpr std::uint64_t kArrow = 0x1002;

// The world the watcher loop sees, and what it did to it.
struct FakeDesktop {
  config::SettingsForm doc;
  bool listenSwitch = true;
  soft::AppName app{"zenity", "Zenity", false};
  cursor::Info cursor;
  bool cursorFails = false;
  std::deque<std::string> clipboardAnswers;  // what each capture returns; empty: ""
  FakeClock clock;

  int foregroundQueries = 0;
  int cursorQueries = 0;
  int copies = 0;
  int shows = 0;
  std::vector<std::pair<std::string, std::string>> translated;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;

  // The defaults let a drag over text through to the capture, so a test changes only the one
  // condition it is about.
  FakeDesktop() {
    doc.common.emplace();
    doc.common->hcArea = "global";
    doc.common->hcCursor = "standard";
    doc.windowProperty.emplace();
    doc.windowProperty->listenState = true;
    cursor.Hwnd = kIBeam;
  }

  void MoveTo(int x, int y, bool ibeam) {
    cursor.Point = {x, y};
    cursor.Hwnd = ibeam ? kIBeam : kArrow;
  }

  // The callbacks hold this object's address: it must outlive the Watcher and stay where it is.
  Deps MakeDeps() {
    Deps d;
    // A new copy for each call: an edit to doc shows at the next query, while a snapshot already
    // handed out keeps its values.
    d.settings = [this] { return std::make_shared<const config::SettingsForm>(doc); };
    d.listenSwitch = [this] { return listenSwitch; };
    d.foreground = [this] {
      ++foregroundQueries;
      return app;
    };
    d.cursorInfo = [this]() -> Result<cursor::Info> {
      // Counted before the failure check, so a failed query counts too.
      ++cursorQueries;
      if (cursorFails) return Error(cursor::kErrInfo);
      return cursor;
    };
    d.isIBeam = [](std::uint64_t h) { return h == kIBeam; };
    d.copy = [this] {
      ++copies;
      if (clipboardAnswers.empty()) return std::string();
      std::string t = clipboardAnswers.front();
      clipboardAnswers.pop_front();
      return t;
    };
    d.translate = [this](const std::string& e, const std::string& t) {
      translated.emplace_back(e, t);
    };
    d.showWindow = [this] { ++shows; };
    d.emit = [this](const std::string& n, const nlohmann::json& a) { emitted.emplace_back(n, a); };
    d.now = [this] { return clock.now; };
    return d;
  }
};

// An array, since the event's arguments are a list: [{"listenState":false}] for off.
inline nlohmann::json ListenStatePayload(bool on) {
  return nlohmann::json::array({nlohmann::json{{"listenState", on}}});
}

}  // namespace vesk::watcher::testing
