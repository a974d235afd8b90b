#pragma once
// The one back-end object the page sees. Startup and BeforeClose are for the shell;
// every other method is a page call (see docs/bridge.md for the shapes).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/common/error.h"
#include "backend/common/shell.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/initial/hotkey/hotkey.h"
#include "backend/services/automation/command.h"
#include "backend/services/automation/http_api.h"
#include "backend/services/hotkey_actions/hotkey_actions.h"
#include "backend/shell/bridge.h"
#include "backend/watcher/watcher.h"
#include "backend/wordbook_bridge.h"

namespace vesk {

class App {
 public:
  App();
  ~App() { Stop(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Builds the running program around the shell: the configuration step, the
  // workers, the hotkey loop and the selection watcher.
  void Startup(Shell* ctx);
  // Stops what Startup started and waits for it (tests; the program ends without it).
  void Stop();
  // Shows the window once start-up has the shell (a second start asks for this).
  void ShowWindow();
  // Saves the document. True (the window stays) when closing hides the window in
  // the tray instead.
  bool BeforeClose(Shell* ctx);
  // The tray's selection-translation item: the page's switch and the document follow.
  void TrayListen(bool on);
  // A command from another program (a later start, a link, the local HTTP API);
  // one that comes with the start waits until the program is up.
  void RunCommand(const automation::Command& command);
  // Waits until the configuration step has finished (page calls are served after it).
  void WaitUntilConfigured();
  // As above, giving up after timeout; true when configured.
  bool WaitUntilConfiguredFor(std::chrono::milliseconds timeout);

  // Stores the window's size and position and saves the document; BeforeClose and
  // the shell's exit paths (signals, session end) share it. While a state is held
  // (HoldWindowState), that one is stored instead.
  void SaveWindowState(Shell* ctx);

  // The page-facing methods, registered from the member functions below (their
  // parameters are the arguments the page sends); each waits for the
  // configuration step before it runs.
  shell::MethodTable Methods();

  // Started at login (--hidden): with the settings' startHidden and a tray, the
  // window stays hidden until asked for. Set before Startup.
  void SetStartedAtLogin(bool on) { startedAtLogin_ = on; }

  // Answers the round the answers will carry; 0 when nothing was sent.
  std::uint64_t CallTranslator(const std::string& engine, const std::string& text);
  // One card asked again with one of its large model's other prompts.
  std::uint64_t CallAction(const std::string& engine, const std::string& text,
                           const std::string& action);
  // The model names the server of a large-model entry offers, as a JSON list.
  Result<shell::RawJson> ListModels(const std::string& name);
  Result<shell::RawJson> GetSettings();  // the document in its text form
  void SetSettings(const std::string& section, const nlohmann::json& map);
  void SwitchListenState(bool on);
  // On: the window's size and position now are the translation page's, and are the
  // ones stored at close until released (the settings pages use another size).
  // Answers the held geometry {width, height, x, y}; empty when released.
  std::map<std::string, int> HoldWindowState(bool on);
  Error RegisterHotkey(const std::string& name, const std::string& keys);
  // Bindings that are not working: {name: {keys, reason}} (see hotkey::Registry).
  nlohmann::json HotkeyStatus();
  // While a settings row records a combination no hotkey is held; answers the
  // status after the change.
  Result<shell::RawJson> SuspendHotkeys(bool on);
  std::string SelectConfigFolder();
  std::string TTS(const std::string& text);
  Error CheckUpdate();  // why the start-up check failed
  // The answer with "isLatest"; fails with why the check failed.
  Result<shell::RawJson> GetUpdateInfo();
  std::string DownloadSoft(const std::string& url);
  Error InstallSoft(const std::string& path);
  // Shows the configuration folder in the file manager; path must name that folder.
  Error OpenDirectory(const std::string& path);
  std::string AddJsEngine(const std::string& path);
  // What this desktop lets the program do (Wayland limits), for the settings pages.
  nlohmann::json DesktopSupport();
  // The applications the selection lists can take: seen in front lately, or running.
  nlohmann::json RecentApps();
  // Opens the desktop's own dialog for the hotkeys it binds (Wayland's portal).
  Error ConfigureDesktopShortcuts();

  Shell* ctx = nullptr;
  threadPool::TaskQueue TaskChan{10};

 private:
  // Puts the window where the document says it was closed, with that size.
  void PlaceWindow(Shell* shell);
  // Adds or removes the login start; on failure tells the page and keeps the real state.
  void ApplyAutoBoot(bool on);
  // Tells the page members of the document the back end changed ("settingsChanged",
  // a part of the document: {"common": {"autoBoot": false}}).
  void TellPage(const nlohmann::json& changed);
  // The history switch and limit of the document go to the word book.
  void ApplyHistory();
  // Starts, moves or stops the local HTTP API as the document says.
  void ApplyHttpApi();

  std::mutex configuredMu_;
  std::condition_variable configuredCv_;
  bool configured_ = false;
  bool started_ = false;  // Startup has built every part

  std::mutex httpMu_;
  std::unique_ptr<automation::HttpApi> httpApi_;
  std::pair<int, std::vector<std::string>> httpSetting_;  // what httpApi_ was started with

  struct Geometry {
    int width, height, x, y;
  };
  std::mutex heldMu_;
  std::optional<Geometry> held_;

  WordBookBridge wordBook_;

  // Started by Startup, in this order; stopped in the reverse one.
  std::unique_ptr<threadPool::Workers> workers_;
  std::unique_ptr<services::HotkeyActions> hotkeyActions_;
  std::unique_ptr<initial::HotkeyLoop> hotkeys_;
  bool startedAtLogin_ = false;
  std::unique_ptr<watcher::Watching> watching_;
};

}  // namespace vesk
