#pragma once
// The tray icon and its menu: show the window, selection translation on/off,
// settings, quit.
#include <functional>
#include <memory>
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
};

// Linux: a StatusNotifierItem; call on the GTK thread. iconPng is the program's icon.
std::unique_ptr<Tray> Create(Menu menu, std::string_view iconPng);

}  // namespace vesk::tray
