#pragma once
// The watcher loop: takes each button change, applies the listen switches and the
// area rule, judges the gesture, captures the selection and translates it; and
// pauses and resumes translation by selection as the user moves between applications.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/utils/cursor/cursor.h"
#include "backend/utils/mouse/mouse.h"
#include "backend/utils/soft/soft.h"
#include "backend/watcher/judge.h"

namespace vesk::watcher {

// Everything the loop touches outside itself.
struct Deps {
  std::function<std::shared_ptr<const config::SettingsForm>()> settings;
  std::function<bool()> listenSwitch;
  std::function<soft::AppName()> foreground;
  std::function<Result<cursor::Info>()> cursorInfo;
  std::function<bool(std::uint64_t)> isIBeam;
  std::function<std::string()> copy;
  std::function<void(const std::string& engine, const std::string& text)> translate;
  std::function<void()> showWindow;
  std::function<void(const std::string& name, const nlohmann::json& args)> emit;
  std::function<std::int64_t()> now = nowTime;
};

class Watcher {
 public:
  explicit Watcher(Deps deps);

  void Handle(const mouse::State& event);
  // A new selection that the desktop reported (a drag that ended): the same rules
  // without the gesture; read is asked only when the text would be translated.
  // Where the desktop does not name the focused application, the area rule
  // applies to every application.
  void HandleSelection(const std::function<std::optional<std::string>()>& read);
  void OnSwitchingApp(const soft::AppName& app);
  bool AutoPaused() const { return autoPaused_; }

  // Takes events until the queue is closed and drained (in the program: never).
  void Run(mouse::Queue& queue);

 private:
  void EmitListenState(bool on);

  Deps deps_;
  MouseAction judge_;
  bool autoPaused_ = false;
};

}  // namespace vesk::watcher
