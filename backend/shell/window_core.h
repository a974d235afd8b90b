#pragma once
// The window's behaviour, once for every platform: the bridge and its tracing, the
// page's origin and navigation policy, the window operations, first show,
// placement, theme, remembered geometry, page files with their headers, and the
// close, exit and session-end paths. It works through a NativeWindow; the
// platform files (window_gtk.cpp, window_win32.cpp) only glue their toolkit to it.
//
// "The window is gone" (destroyed, or its display lost) means the same everywhere:
// what needs the window is skipped at once, nobody waits, and size and position
// are the last ones remembered.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/common/shell.h"
#include "backend/common/task_group.h"
#include "backend/pkg/tray/tray.h"
#include "backend/shell/assets.h"
#include "backend/shell/bridge.h"
#include "backend/shell/native_window.h"
#include "backend/shell/window.h"

namespace vesk::shell {

// The page's background colours (frontend/src/styles/main.css).
inline constexpr Colour kLightBackground{0xff, 0xff, 0xff};
inline constexpr Colour kDarkBackground{0x1e, 0x1f, 0x22};

// uri is origin itself or lies under it.
bool IsPageUri(std::string_view uri, std::string_view origin);
// An http or https address.
bool IsWebUri(std::string_view uri);

class WindowCore final : public Shell {
 public:
  using Header = std::pair<std::string, std::string>;

  // Builds the bridge with the options' methods and the window operations.
  WindowCore(NativeWindow& native, WindowOptions options);
  ~WindowCore() override;
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  // Shell: safe from any thread.
  void Emit(const std::string& name, const nlohmann::json& args) override;
  void ShowWindow() override;
  void HideWindow() override;
  bool Listening(const std::string& event) override;
  void Quit() override;
  bool TrayShown() override;
  void SetTrayListen(bool on) override;
  void Notify(const std::string& title, const std::string& body) override;
  std::pair<int, int> WindowSize() override;
  std::pair<int, int> WindowPosition() override;
  bool Dialog(const std::string& title, const std::string& message) override;
  std::string SelectFolder(const std::string& title, const std::string& start) override;
  Error OpenFolder(const std::string& path) override;
  void PlaceWindow(int x, int y, int width, int height) override;
  void SetTheme(const std::string& theme) override;
  std::string SelectFile(const std::string& title, const std::string& name, bool save) override;

  // Set-up, on the window's thread.
  const WindowOptions& Options() const { return options_; }
  // The menu of the window's tray: quitting closes for exit.
  tray::Menu TrayMenu();
  void SetTray(std::unique_ptr<tray::Tray> tray);
  tray::Tray* Tray() const { return tray_.get(); }
  // The configuration step, on a thread of its own.
  void Start();
  // The entry page loads.
  void LoadPage();
  std::string Entry() const;

  // What the platform reports, on the window's thread.
  bool IsPage(std::string_view uri) const { return IsPageUri(uri, origin_); }
  // Whether uri may load in the view; web addresses go to the system browser
  // instead, anything else is refused and logged.
  bool AllowNavigation(std::string_view uri, bool newWindow);
  // A new document has no subscriptions and no calls waiting.
  void OnLoadStarted();
  // The page loaded (or failed to), or the wait for the theme is over: show.
  void ShowFirstTime();
  // A message from the view's page at source; text is none when it was no text.
  void OnPageMessage(std::string_view source, std::optional<std::string_view> text);
  // The embedded file for a request, null when none (or not the page's origin),
  // and the headers every page file goes out with.
  const EmbeddedFile* PageFile(std::string_view uri) const;
  static std::vector<Header> PageHeaders(const EmbeddedFile& file);
  // The window moved or changed size.
  void OnGeometryChanged();
  // The user closes the window: true when it may close.
  bool OnCloseRequested();
  // Ends the program: keeps what must survive, then closes without asking.
  void CloseForExit(const char* why);
  // The desktop session ends: keeps what must survive.
  void OnSessionEnd();
  // The display went away with the session: the window is gone; keeps what must
  // survive with the last known geometry. Any thread.
  void OnDisplayLost();
  // The view could not be made: nothing shows, the window closes without asking.
  void Abandon();
  // The view's page process ended on its own (crashed, killed, out of memory):
  // a new view takes its place and the page comes back from the back end.
  void OnViewFailed(const std::string& why);
  bool Released() const { return released_; }
  // The window is gone (destroyed, or the display lost).
  void OnWindowGone() { gone_ = true; }
  bool Gone() const { return gone_; }

 private:
  // Runs fn on the window's thread while the window exists; false when it did not run.
  template <class F>
  bool OnUi(F&& fn);
  void AddWindowOperations();
  void DeliverPending();
  void Remember();
  void OpenInBrowser(const std::string& uri);
  // Releasing the view while the window is hidden, and making it again.
  void Hidden();
  void After(std::chrono::milliseconds wait, std::function<void()> fn);
  void AskRelease(std::uint64_t hide);
  void ReleaseView(const char* why);
  void RecreateView();

  NativeWindow& native_;
  WindowOptions options_;
  const std::string origin_;
  // Page calls and the start-up step, each on a thread of its own.
  TaskGroup tasks_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<tray::Tray> tray_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> deliveryPending_{false};
  // Window thread only.
  bool shown_ = false;
  bool placed_ = false;  // at its stored place: the first show keeps it there
  bool closing_ = false;
  Colour background_ = kLightBackground;
  bool hidden_ = false;    // hidden to the tray (not minimised)
  bool released_ = false;  // the view is destroyed until the window is needed
  std::uint64_t hides_ = 0;        // counts hides and shows: a stale timer does nothing
  std::uint64_t releaseAsked_ = 0;  // the hide whose release the page was asked about
  std::vector<std::chrono::steady_clock::time_point> failures_;
  // Handed over by a page that let its view go, for the next page; whether the
  // page being loaded replaces one (its window keeps its geometry).
  std::mutex stateMu_;
  nlohmann::json pageState_ = nlohmann::json::object();
  bool replaced_ = false;
  std::uint64_t echoesAtRelease_ = 0;  // a text put in the box since is newer than the state's
  std::jthread timer_;
  // The last known geometry, for answers once the window is gone.
  std::atomic<int> lastWidth_{0}, lastHeight_{0}, lastX_{0}, lastY_{0};
};

}  // namespace vesk::shell
