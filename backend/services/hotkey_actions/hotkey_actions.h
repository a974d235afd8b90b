#pragma once
// What a registered hotkey does when it fires.
#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/common/shell.h"
#include "backend/common/task_group.h"
#include "backend/pkg/screen/screen.h"

namespace vesk::services {

class HotkeyActions {
 public:
  // Queues a text for translation by engine ("all": the active engines); app: the
  // application it was captured from.
  using Translate = std::function<void(const std::string& engine, const std::string& text,
                                       const std::string& app)>;

  // The region selection of the screenshot hotkeys (tests and benchmarks replace it).
  using Select = std::function<Result<std::optional<screen::Shot>>(
      std::stop_token, const std::function<void()>& shown)>;

  HotkeyActions(Shell& shell, Translate translate, Select select = screen::SelectRegion);

  // The hotkey handler: runs on the hotkey thread, pauses 500 ms, then acts by name.
  // The capturing actions run on tasks this object owns; it does not wait for them.
  void HandleHotkeyEvent(const std::string& name);

  // Captures the selection, hands it to translate, then calls then.
  void CopyAndTrans(const std::string& engine, const std::function<void()>& then);
  // Captures the selection and asks the page to pronounce it when it is not empty.
  void CopyAndPronounce();

  // Screenshot hotkeys: the user selects a region, then "ocrTranslate" translates its
  // text, "ocr" puts the text in the input box and on the clipboard, "screen" puts
  // the image on the clipboard. A failure or an empty result is one line on the page.
  void Screenshot(const std::string& name, std::stop_token stop);

  // Called when a screenshot's overlay is up (benchmarks).
  void OnOverlayShown(std::function<void()> shown) { shown_ = std::move(shown); }

  // Waits for the running captures; later presses start none.
  void Stop() { tasks_.Stop(); }

 private:
  Shell& shell_;
  Translate translate_;
  Select select_;
  std::function<void()> shown_;
  std::atomic<bool> selecting_{false};  // an overlay is up: further presses are ignored
  TaskGroup tasks_;
};

}  // namespace vesk::services
