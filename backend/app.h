#pragma once
// The one back-end object the page sees. Startup and BeforeClose are for the shell;
// every other method is a page call (see docs/bridge.md for the shapes).
#include <chrono>
#include <condition_variable>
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

  void CallTranslator(const std::string& engine, const std::string& text);
  Result<shell::RawJson> GetSettings();  // the document in its text form
  void SetSettings(const std::string& section, const nlohmann::json& map);
  void SwitchListenState(bool on);
  // On: the window's size and position now are the translation page's, and are the
  // ones stored at close until released (the settings pages use another size).
  // Answers the held geometry {width, height, x, y}; empty when released.
  std::map<std::string, int> HoldWindowState(bool on);
  Error RegisterHotkey(const std::string& name, const std::string& keys);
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

  Shell* ctx = nullptr;
  threadPool::TaskQueue TaskChan{10};

 private:
  // Puts the window where the document says it was closed, with that size.
  void PlaceWindow(Shell* shell);
  // Adds or removes the login start; on failure tells the page and keeps the real state.
  void ApplyAutoBoot(bool on);
  // The history switch and limit of the document go to the word book.
  void ApplyHistory();

  std::mutex configuredMu_;
  std::condition_variable configuredCv_;
  bool configured_ = false;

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
  std::unique_ptr<watcher::Watching> watching_;
};

}  // namespace vesk
