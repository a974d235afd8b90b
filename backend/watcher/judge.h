#pragma once
// The gesture judge: whether a button change completes a mouse selection (a drag
// that began over a text cursor, or a double-click).
#include <cstdint>
#include <functional>
#include <string>

#include "backend/config/settings.h"
#include "backend/utils/cursor/cursor.h"
#include "backend/utils/soft/soft.h"

namespace vesk::watcher {

// Wall-clock milliseconds since the Unix epoch.
std::int64_t nowTime();

class MouseAction {
 public:
  using Clock = std::function<std::int64_t()>;
  using IBeamTest = std::function<bool(std::uint64_t handle)>;

  explicit MouseAction(IBeamTest isIBeam, Clock now = nowTime);

  // Judges the change with its snapshot; common gives the cursor rule (null: no section).
  bool Judge(const cursor::State& state, const soft::AppName& app, const config::Common* common);

  // "drag", "double" or the empty text.
  std::string Action(const cursor::State& state, bool ibeam);

  bool CurrIsIBeam(int xHotSpot, int yHotSpot, std::uint64_t handle, const soft::AppName& app,
                   const config::Common* common);

 private:
  IBeamTest isIBeam_;
  Clock now_;
  int prevX_ = 0, prevY_ = 0;
  bool prevIBeam_ = false;
  bool prevDown_ = false;
  int lastReleaseX_ = 0, lastReleaseY_ = 0;
  std::int64_t lastReleaseTime_ = 0;
};

}  // namespace vesk::watcher
