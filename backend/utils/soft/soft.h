#pragma once
// The application behind a window: its executable's base name, its display name
// and whether it is this program itself.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::soft {

struct AppName {
  // Base file name of the executable, with its extension ("zenity", "chrome.exe").
  std::string name;
  // What the desktop calls it (WM_CLASS on X11, the file description on Windows).
  std::string displayName;
  // The window belongs to this very process.
  bool own = false;

  bool Empty() const { return name.empty() && displayName.empty() && !own; }
  // The name shown to the user (word book, history); empty for our own window.
  std::string Label() const {
    return own ? std::string() : displayName.empty() ? name : displayName;
  }
  // Whether either name is the list entry, compared in normal form.
  bool Is(std::string_view entry) const;
};

// Lower-case ASCII, without blanks and hyphens and without a trailing ".exe", so
// "Google Chrome", "google-chrome" and "GoogleChrome.EXE" compare equal.
std::string Normalize(std::string_view name);

class Source {
 public:
  virtual ~Source() = default;
  // The application of the window; window 0 means the foreground window.
  virtual AppName Describe(std::uint64_t window) = 0;
  // The applications with a window on the desktop, where the desktop lists them.
  virtual std::vector<AppName> Running() { return {}; }
};

// Whether the application is a terminal, and which copy key it takes: in a
// terminal Ctrl+C is the interrupt key and must never be pressed.
enum class Terminal {
  kNone,
  kTerminal,  // an emulator whose copy key is Ctrl+Shift+C (on X11 some send ^C for it)
  kConsole,   // a Windows console window: Ctrl+Insert copies its selection
};
Terminal TerminalKind(const AppName& app);

// The platform's source.
std::unique_ptr<Source> NewNative();

// The process-wide platform source (safe from any thread), or a test's
// native::Replacement<Source>.
Source& Native();

// The executable's base name of the window's process; window 0: the foreground
// window. Empty when it cannot be read.
std::string GetNameWithHwnd(std::uint64_t window);

}  // namespace vesk::soft
