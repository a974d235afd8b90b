#pragma once
// The tray icon and its menu: show the window, selection translation on/off,
// settings, quit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::tray {

// What the menu's items do. Each runs on the thread that owns the tray.
struct Menu {
  std::function<void()> show;        // "显示窗口", and activating the icon itself
  std::function<void(bool)> listen;  // "划词翻译" switched by the user
  std::function<void()> settings;    // "设置"
  std::function<void()> quit;        // "退出"
};

class Tray {
 public:
  virtual ~Tray() = default;
  // True while the desktop shows the icon. Safe from any thread.
  virtual bool Shown() const = 0;
  // Sets the "划词翻译" check mark without calling Menu::listen.
  virtual void SetListen(bool on) = 0;
  // A notification shown from the icon; false when this tray shows none (the
  // window then uses the desktop's own).
  virtual bool Notify(const std::string& /*title*/, const std::string& /*body*/) { return false; }
  // A tray that lives on its owner's window procedure takes its messages here
  // first: true when msg was the tray's, *result then being the answer.
  virtual bool HandleMessage(unsigned /*msg*/, std::uintptr_t /*wp*/, std::intptr_t /*lp*/,
                             std::intptr_t* /*result*/) {
    return false;
  }
};

// What a tray is made for: the window that owns it (a window handle on Windows,
// unused on Linux), and the program's icon (a loaded icon on Windows, the PNG on Linux).
struct Owner {
  void* window = nullptr;
  void* icon = nullptr;
  std::string_view iconPng;
};

// The tray of this platform (a StatusNotifierItem on Linux, a notification-area icon
// on Windows); call on the owner's window thread.
std::unique_ptr<Tray> NewNative(Menu menu, const Owner& owner);

}  // namespace vesk::tray
