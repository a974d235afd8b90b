/*
 * Turns a button change or a reported selection into at most one translation request. Both entry
 * points check the listen switch, give the automatic pause its chance, then apply the listen state
 * and the area rule, and finish with translate followed by showWindow. Between those steps Handle
 * consults the gesture judge and copies the text, while HandleSelection calls the reader it was
 * given. The outside world is reached through the functions in Deps.
 */
#include "backend/watcher/loop.h"

#include "backend/watcher/area.h"

namespace vesk::watcher {
namespace {

// A document without the section reads as off.
bool ListenState(const config::SettingsForm& doc) {
  return doc.windowProperty && doc.windowProperty->listenState;
}

}  // namespace

// The judge is built from deps_, not from the parameter, which has been moved from by then. This
// relies on deps_ being declared before judge_.
Watcher::Watcher(Deps deps) : deps_(std::move(deps)), judge_(deps_.isIBeam, deps_.now) {}

void Watcher::Handle(const mouse::State& event) {
  if (!deps_.listenSwitch()) return;
  const soft::AppName app = deps_.foreground();
  const auto doc = deps_.settings();
  const config::Common* common = doc->common ? &*doc->common : nullptr;
  // Must run before the listen state is tested: after an automatic pause that state is off, and
  // returning first would leave no way to resume.
  if (common && common->autoOpenClose) OnSwitchingApp(app);
  if (!ListenState(*doc)) return;
  if (!AreaAdmits(common ? std::string_view(common->hcArea) : std::string_view(), app, common))
    return;
  const Result<cursor::Info> info = deps_.cursorInfo();
  if (!info) return;
  // Changes turned away by the earlier checks do not reach the judge, so its remembered position
  // and release time stay as they were.
  if (!judge_.Judge(cursor::State{info.value, event}, app, common)) return;
  const std::string text = deps_.copy();
  if (text.empty()) return;
  deps_.translate("all", text);
  deps_.showWindow();
}

void Watcher::HandleSelection(const std::function<std::optional<std::string>()>& read) {
  if (!deps_.listenSwitch()) return;
  const soft::AppName app = deps_.foreground();
  const auto doc = deps_.settings();
  const config::Common* common = doc->common ? &*doc->common : nullptr;
  if (common && common->autoOpenClose && !app.Empty()) OnSwitchingApp(app);
  if (!ListenState(*doc)) return;
  const std::string_view area =
      app.Empty() ? std::string_view("global")
                  : common ? std::string_view(common->hcArea) : std::string_view();
  if (!AreaAdmits(area, app, common)) return;
  const std::optional<std::string> text = read();
  if (!text || text->empty()) return;
  deps_.translate("all", *text);
  deps_.showWindow();
}

void Watcher::OnSwitchingApp(const soft::AppName& app) {
  if (!deps_.listenSwitch()) return;
  const bool listening = ListenState(*deps_.settings());
  if (InAllowList(app)) {
    if (autoPaused_) {
      if (!listening) EmitListenState(true);
      autoPaused_ = false;
    }
    return;
  }
  // An unnamed application or this program's own window changes nothing, so bringing up the
  // translation window does not itself pause listening.
  if (app.Empty() || IsOwnApp(app)) return;
  if (listening) EmitListenState(false);
  autoPaused_ = true;
}

void Watcher::EmitListenState(bool on) {
  // The arguments form an array holding one object, for example [{"listenState": false}]. The
  // settings are not written here; the change is only announced.
  deps_.emit("updateHomeProperty", nlohmann::json::array({nlohmann::json{{"listenState", on}}}));
}

void Watcher::Run(mouse::Queue& queue) {
  while (auto event = queue.Take()) Handle(*event);
}

}  // namespace vesk::watcher
