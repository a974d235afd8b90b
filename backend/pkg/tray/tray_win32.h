#pragma once
// The tray icon of a Win32 window (tray::NewNative on Windows). It has no window
// of its own: the owner's window procedure offers every message to HandleMessage first.
#include <windows.h>

#include <string>

#include "backend/pkg/tray/tray.h"

namespace vesk::tray {

class NotifyTray final : public Tray {
 public:
  // Adds the icon now (and again whenever the shell restarts).
  NotifyTray(HWND owner, HICON icon, Menu menu);
  ~NotifyTray() override;
  NotifyTray(const NotifyTray&) = delete;
  NotifyTray& operator=(const NotifyTray&) = delete;

  bool Shown() const override { return shown_; }
  void SetListen(bool on) override { listen_ = on; }

  // A balloon from the icon, the desktop's notification on Windows. False when
  // the shell has no icon to show it from.
  bool Notify(const std::string& title, const std::string& text) override;
  // What Notify hands the shell: title and text cut, whole characters only, to
  // what the shell keeps.
  static NOTIFYICONDATAW Balloon(HWND owner, const std::string& title, const std::string& text);

  // True when msg was the tray's (its callback, the menu's commands, the shell's
  // TaskbarCreated); *result then holds the window procedure's answer.
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;

  // The message the icon sends its owner, and the menu's command ids.
  static constexpr UINT kCallback = WM_APP + 0x54;
  enum Command : UINT { kShow = 0x5401, kListen, kSettings, kQuit };

 private:
  bool Add();
  void ShowMenu(POINT at);

  HWND owner_;
  HICON icon_;
  Menu menu_;
  UINT taskbarCreated_;
  bool shown_ = false;
  bool listen_ = false;
};

}  // namespace vesk::tray
