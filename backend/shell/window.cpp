/*
 * Builds tray callbacks that act on a Shell. They keep references to window and options, so both
 * must outlive the menu; quit is moved into it.
 */
#include "backend/shell/window.h"

#include <utility>

namespace vesk::shell {

tray::Menu TrayMenu(Shell& window, const WindowOptions& options, std::function<void()> quit) {
  tray::Menu menu;
  menu.show = [&window] { window.ShowWindow(); };
  menu.listen = [&window, &options](bool on) {
    if (options.trayListen) options.trayListen(&window, on);
  };
  menu.settings = [&window] {
    window.ShowWindow();
    window.Emit("openSetting", nlohmann::json::array());
  };
  menu.quit = std::move(quit);
  return menu;
}

}  // namespace vesk::shell
