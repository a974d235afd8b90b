/*
 * Matches application names in a normal form and uses this to tell terminals and consoles from
 * other programs. List entries and both names of an application are normalised at each comparison,
 * so the lists can keep their usual spelling. Window queries take a separate path, through one
 * shared source that serialises them.
 */
#include "backend/utils/soft/soft.h"

#include "backend/common/native.h"

namespace vesk::soft {

std::string Normalize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  constexpr std::string_view kExe = ".exe";
  // Runs after lower-casing, so "CMD.EXE" becomes "cmd"; a bare ".exe" is not longer than the
  // suffix and stays whole.
  if (out.size() > kExe.size() && out.ends_with(kExe)) out.resize(out.size() - kExe.size());
  return out;
}

bool AppName::Is(std::string_view entry) const {
  const std::string want = Normalize(entry);
  // An entry of only blanks and hyphens normalises to nothing; without this test it would match an
  // application named "-".
  if (want.empty()) return false;
  return (!name.empty() && Normalize(name) == want) ||
         (!displayName.empty() && Normalize(displayName) == want);
}

namespace {

// Executable names and window classes, compared in normal form.
constexpr std::string_view kTerminals[] = {
    "xterm", "uxterm", "gnome-terminal", "gnome-terminal-server", "konsole", "kitty",
    "alacritty", "wezterm", "wezterm-gui", "org.wezfurlong.wezterm", "foot", "footclient",
    "tilix", "com.gexperts.Tilix", "terminator", "urxvt", "urxvtc", "rxvt", "rxvt-unicode",
    "st", "st-256color", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal",
    "terminology", "sakura", "guake", "tilda", "yakuake", "cool-retro-term", "eterm", "aterm",
    "kgx", "gnome-console", "org.gnome.Console", "ptyxis", "blackbox", "contour", "ghostty",
    "com.mitchellh.ghostty", "deepin-terminal", "x-terminal-emulator", "tabby", "hyper",
    "WindowsTerminal.exe", "OpenConsole.exe"};
// Windows reports a console window as its shell's process.
constexpr std::string_view kConsoles[] = {"conhost.exe", "cmd.exe", "powershell.exe", "pwsh.exe",
                                          "wsl.exe",     "bash.exe", "mintty.exe"};

// The platform's connection serves one query at a time.
class Locked final : public Source {
 public:
  AppName Describe(std::uint64_t window) override { return inner_.Call(&Source::Describe, window); }
  std::vector<AppName> Running() override { return inner_.Call(&Source::Running); }

 private:
  native::Serialised<Source> inner_{NewNative()};
};

std::unique_ptr<Source> NewLocked() { return std::make_unique<Locked>(); }

}  // namespace

Terminal TerminalKind(const AppName& app) {
  auto any = [&app](const auto& list) {
    for (std::string_view entry : list)
      if (app.Is(entry)) return true;
    return false;
  };
  // Consoles come first, so an application whose two names hit both lists, say "bash.exe" and
  // "xterm", is a console.
  if (any(kConsoles)) return Terminal::kConsole;
  return any(kTerminals) ? Terminal::kTerminal : Terminal::kNone;
}

Source& Native() { return native::Shared<Source>(NewLocked); }

// Unlike Label(), this ignores the own flag, so our own window's name is returned too.
std::string GetNameWithHwnd(std::uint64_t window) { return Native().Describe(window).name; }

}  // namespace vesk::soft
