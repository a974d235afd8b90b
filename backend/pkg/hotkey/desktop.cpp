#include "backend/pkg/hotkey/desktop.h"

#include <cctype>
#include <map>
#include <mutex>

namespace vesk::hotkey {
namespace {

std::mutex g_mu;
DesktopHotkeys g_state;
DesktopShortcuts* g_configurer = nullptr;

}  // namespace

DesktopHotkeys CurrentDesktopHotkeys() {
  std::lock_guard lock(g_mu);
  return g_state;
}

void SetDesktopHotkeys(DesktopHotkeys state) {
  std::lock_guard lock(g_mu);
  g_state = std::move(state);
}

void SetDesktopConfigurer(DesktopShortcuts* desktop) {
  std::lock_guard lock(g_mu);
  g_configurer = desktop;
}

Error ConfigureDesktopShortcuts() {
  std::lock_guard lock(g_mu);
  if (!g_configurer) return Error("请在桌面的系统设置 → 键盘快捷键中修改本程序的快捷键");
  return g_configurer->Configure();
}

std::string PortalTrigger(const std::string& keys) {
  if (keys.empty()) return "";
  static const std::map<std::string, std::string> kMods = {
      {"ctrl", "CTRL"}, {"control", "CTRL"}, {"alt", "ALT"},   {"shift", "SHIFT"},
      {"win", "LOGO"},  {"super", "LOGO"},   {"cmd", "LOGO"},  {"meta", "LOGO"}};
  // The key table's names (KeyCode) as the keyboard's symbol names spell them.
  static const std::map<std::string, std::string> kKeys = {
      {"enter", "Return"},      {"esc", "Escape"},       {"tab", "Tab"},
      {"spacebar", "space"},    {"backspace", "BackSpace"}, {"del", "Delete"},
      {"ins", "Insert"},        {"home", "Home"},        {"end", "End"},
      {"page_up", "Prior"},     {"page_down", "Next"},   {"up_arrow", "Up"},
      {"down_arrow", "Down"},   {"left_arrow", "Left"},  {"right_arrow", "Right"},
      {"print", "Print"},       {"print_screen", "Print"}, {"pause", "Pause"},
      {"numpad_0", "KP_0"},     {"caps_lock", "Caps_Lock"}, {"clear", "Clear"},
      {"help", "Help"},         {"select", "Select"},    {"execute", "Execute"}};
  Combo combo = ToLower(ToStandard(keys));
  std::string out;
  for (const std::string& m : combo.modifiers) {
    auto it = kMods.find(m);
    out += (it == kMods.end() ? m : it->second) + "+";
  }
  std::string key = combo.key;
  if (auto it = kKeys.find(key); it != kKeys.end()) {
    key = it->second;
  } else if (key.size() > 1 && key[0] == 'f' && std::isdigit(static_cast<unsigned char>(key[1]))) {
    key[0] = 'F';
  }
  return out + key;
}

}  // namespace vesk::hotkey
