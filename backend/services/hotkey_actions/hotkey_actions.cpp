#include "backend/services/hotkey_actions/hotkey_actions.h"

#include <chrono>
#include <thread>

#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/pkg/ocr/ocr.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/services/ocr_command/ocr_command.h"
#include "backend/utils/soft/soft.h"

namespace vesk::services {

HotkeyActions::HotkeyActions(Shell& shell, Translate translate, Select select)
    : shell_(shell), translate_(std::move(translate)), select_(std::move(select)) {}

void HotkeyActions::Screenshot(const std::string& name, std::stop_token stop) {
  auto notice = [this](const std::string& text) {
    log::Line("screenshot:", text);
    shell_.Emit("ocrNotice", nlohmann::json::array({text}));
    shell_.ShowWindow();
  };
  Result<std::optional<screen::Shot>> shot = select_(stop, [this] {
    log::Line("screenshot: overlay up");
    if (shown_) shown_();
  });
  selecting_ = false;  // recognition runs while the next overlay may come up
  if (!shot) return notice(shot.err.message());
  if (!shot.value) {
    log::Line("screenshot: cancelled");
    return;
  }
  const ocr::Image& image = shot.value->image;
  if (name == "screen") {
    Result<std::string> png = ocr::EncodePng(image);
    Error err = png ? pasteboard::SetImage(png.value) : png.err;
    notice(err ? err.message() : "截图已复制");
    return;
  }
  Result<std::string> text = ocr::Shared().Recognize(image, OcrLanguage(*config::Snapshot()));
  if (!text) return notice(text.err.message());
  if (name == "ocrTranslate") {
    translate_("all", text.value, soft::Native().Describe(0).Label());
  } else {
    shell_.Emit("ocrText", nlohmann::json::array({text.value}));
    if (Error err = pasteboard::SetContent(text.value)) log::Line("ocr: copy", err.message());
  }
  shell_.ShowWindow();
}

void HotkeyActions::CopyAndTrans(const std::string& engine, const std::function<void()>& then) {
  std::string text = pasteboard::CopyUntilValue();
  translate_(engine, text, soft::Native().Describe(0).Label());
  if (then) then();
}

void HotkeyActions::CopyAndPronounce() {
  std::string text = pasteboard::CopyUntilValue();
  if (!text.empty()) shell_.Emit("pronounce", nlohmann::json::array({text}));
}

void HotkeyActions::HandleHotkeyEvent(const std::string& name) {
  log::Line("Global hotkey name is :", name);
  if (name == "ocrTranslate" || name == "ocr" || name == "screen") {
    // No key is pressed on the user's behalf, so no pause; the overlay takes the
    // keyboard once the hotkey's keys let go of it.
    if (selecting_.exchange(true)) {
      log::Line("screenshot: a selection is already on screen");
      return;
    }
    tasks_.Run([this, name](std::stop_token stop) { Screenshot(name, stop); });
    return;
  }
  // The user is most likely still holding the combination; a copy key press now
  // would arrive with their modifiers mixed in.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (name == "translate") {
    tasks_.Run([this] { CopyAndTrans("all", [this] { shell_.ShowWindow(); }); });
  } else if (name == "pronounce") {
    tasks_.Run([this] { CopyAndPronounce(); });
  } else if (name == "showWindow") {
    // The box's text is selected, so what the user types next replaces it.
    shell_.Emit("focusInput", nlohmann::json::array());
    shell_.ShowWindow();
  } else if (name == "runPause") {
    auto doc = config::Snapshot();
    if (!doc->windowProperty) {
      log::Line("runPause: no windowProperty section, nothing to switch");
      return;
    }
    bool flipped = !doc->windowProperty->listenState;
    shell_.Emit("updateHomeProperty", nlohmann::json::array({{{"listenState", flipped}}}));
  }
}

}  // namespace vesk::services
