/*
 * Recognises a drag or a double-click by comparing each button change with the ones before it.
 * Judge first settles whether the pointer counts as a text cursor, then has Action compare the new
 * state with the remembered one, and only then overwrites that memory. One object must therefore
 * see the changes in the order they happened.
 */
#include "backend/watcher/judge.h"

#include <chrono>
#include <cstdlib>

namespace vesk::watcher {

std::int64_t nowTime() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

constexpr int kMoved = 5;              // a drag moves more than this on either axis
constexpr int kNear = 5;               // a second click lands closer than this
constexpr std::int64_t kDouble = 500;  // milliseconds between release and second click

// The custom table's verdict for a hotspot: the foreground application's own
// entry first, then the entry for every application.
bool CustomTextCursor(const config::CustomCursor& table, int x, int y, const soft::AppName& app) {
  // The table is nested by horizontal hotspot, vertical hotspot and application name; a gap at
  // either hotspot level means no text cursor.
  const auto xs = table.find(x);
  if (xs == table.end()) return false;
  const auto ys = xs->second.find(y);
  if (ys == xs->second.end()) return false;
  // The first matching entry decides even when its flag is false, so an application can opt out of
  // a true "all".
  for (const auto& [name, flag] : ys->second)
    if (name != "all" && app.Is(name)) return flag;
  const auto all = ys->second.find("all");
  return all != ys->second.end() && all->second;
}

}  // namespace

MouseAction::MouseAction(IBeamTest isIBeam, Clock now)
    : isIBeam_(std::move(isIBeam)), now_(std::move(now)) {}

bool MouseAction::CurrIsIBeam(int xHotSpot, int yHotSpot, std::uint64_t handle,
                              const soft::AppName& app, const config::Common* common) {
  if (!common) return false;
  const std::string& rule = common->hcCursor;
  if (rule == "any") return true;
  if (rule != "standard" && rule != "custom") return false;
  // A cursor that passes this test is accepted before the table is read, so a false entry there
  // cannot reject it.
  if (isIBeam_ && isIBeam_(handle)) return true;
  return common->customCursor && CustomTextCursor(*common->customCursor, xHotSpot, yHotSpot, app);
}

std::string MouseAction::Action(const cursor::State& state, bool ibeam) {
  const int x = state.info.Point.X, y = state.info.Point.Y;
  const bool down = state.event.Down;
  // A press is judged by the cursor it has now, a release by the cursor at the previous change,
  // because a drag that began on text may end somewhere else.
  if (down ? !ibeam : !prevIBeam_) return "";
  // The limit itself is not a drag: pressed at x 100, a release at 105 fails and one at 106 passes
  // if y is unchanged.
  if (!down && prevDown_ && (std::abs(x - prevX_) > kMoved || std::abs(y - prevY_) > kMoved))
    return "drag";
  // Measured from the last release before this change. After a release at 1000 ms, a nearby press
  // at 1300 counts as a double-click, while one at 1500 is just too late.
  if (std::abs(x - lastReleaseX_) < kNear && std::abs(y - lastReleaseY_) < kNear &&
      now_() - lastReleaseTime_ < kDouble)
    return "double";
  return "";
}

bool MouseAction::Judge(const cursor::State& state, const soft::AppName& app,
                        const config::Common* common) {
  const cursor::Info& info = state.info;
  const bool ibeam = CurrIsIBeam(info.XHotSpot, info.YHotSpot, info.Hwnd, app, common);
  const std::string result = Action(state, ibeam);
  // These writes must follow Action, which still needs the previous values; done earlier, each
  // change would be compared with itself and no drag could be found.
  prevX_ = info.Point.X;
  prevY_ = info.Point.Y;
  prevIBeam_ = ibeam;
  prevDown_ = state.event.Down;
  if (!state.event.Down) {
    lastReleaseX_ = info.Point.X;
    lastReleaseY_ = info.Point.Y;
    lastReleaseTime_ = now_();
  }
  return result == "drag" || result == "double";
}

}  // namespace vesk::watcher
