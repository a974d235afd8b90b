/*
 * Joins the shell, the settings document, the workers, the hotkeys, the selection watcher and the
 * local HTTP interface into one running program. Startup loads the configuration, sets
 * configured_, builds the parts and then sets started_. Page calls, collected in Methods, wait for
 * configured_, while RunCommand waits for started_. Texts from the page, the hotkeys, the watcher
 * and commands go through services::AddTransTask with TaskChan, from which the workers are fed.
 * Settings are read through config::Snapshot and changed through config::Modify; a change made on
 * this side is also sent to the page as an event where its copy would go stale.
 */
#include "backend/app.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <tuple>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/folder.h"
#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/registry.h"
#include "backend/engines/speech/speech.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/autostart/autostart.h"
#include "backend/pkg/hotkey/desktop.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/pkg/ospath/os.h"
#include "backend/pkg/wayland/support.h"
#include "backend/services/trans_task/trans_task.h"
#include "backend/services/update/update.h"
#include "backend/shell/marks.h"
#include "backend/utils/soft/soft.h"
#include "backend/watcher/area.h"

namespace vesk {
namespace {

// Handed to threadPool::Workers in Startup. TaskChan's capacity is also ten, but the two numbers
// are set separately.
constexpr int kWorkers = 10;
// The hotkeys are registered a moment after start, once the desktop has settled.
constexpr std::chrono::seconds kHotkeyWait{2};
// A close that comes while the configuration step still runs waits this long for
// it, so the save does not race the loading of the document.
constexpr std::chrono::seconds kCloseWaitForConfig{5};
// A command that starts the program waits this long for it to be up, and for the
// page to listen when it brings a text.
constexpr std::chrono::seconds kCommandWaitForStart{30};

}  // namespace

// json::array is spelled out because a one-element brace list may be read as a plain copy of the
// object, depending on the compiler, and the event would lose its argument list.
void App::TellPage(const nlohmann::json& changed) {
  // The page sends the whole document back with its next edit: what the back end
  // wrote must be in the page's copy by then, or that edit undoes it.
  if (ctx) ctx->Emit("settingsChanged", nlohmann::json::array({changed}));
}

// The callbacks look at ctx when they are called, since it is still null here and is set by
// Startup. Until then a notice is dropped and a file choice answers an empty string. The folder is
// asked for at each call for the same reason: initial::Config runs later.
App::App()
    : wordBook_([] { return initial::GetPaths().configFolder; },
                [this](const std::string& notice) {
                  if (ctx) ctx->Emit("notice", {"单词本", notice, "warning"});
                },
                [this](const std::string& title, const std::string& name, bool save) {
                  return ctx ? ctx->SelectFile(title, name, save) : std::string();
                }) {}

// The order matters: ctx comes first because later steps emit through it, then the configuration
// and the window, then configured_, and last the parts that need loaded settings. Page calls are
// let through from configured_ on, before workers_, hotkeys_ and watching_ exist, so a page method
// must not dereference those.
void App::Startup(Shell* shell) {
  ctx = shell;

  // A failure is reported but does not end the start. The document may then lack its sections,
  // which is why common and windowProperty are tested before each use.
  Error err = initial::Config();
  marks::Mark("config-loaded");
  log::Line("initConfig err:", err ? err.message() : "<nil>");
  if (err) shell->Emit("notice", {"config", "初始化本地配置文件失败" + err.message(), "warning"});

  std::string folder = config::ConfigFolder();
  bool bootEnabled = autostart::Enabled();
  bool trayShown = shell->TrayShown();
  config::Modify([&](config::SettingsForm& doc) {
    if (doc.common) {
      doc.common->configFolder = folder;
      // The switch shows what the desktop will do, whatever the document last said.
      doc.common->autoBoot = bootEnabled;
      // Filled only when the document holds no value, so a stored false stays false. A document
      // without one gets true exactly when a tray is shown.
      if (!doc.common->closeToTray) doc.common->closeToTray = trayShown;
      if (!doc.common->startHidden) doc.common->startHidden = trayShown;
    }
    return Error();
  });
  {
    // Before the theme, which shows the window the first time. Without a tray a
    // hidden window could not be reached.
    auto doc = config::Snapshot();
    if (startedAtLogin_ && trayShown && doc->common && doc->common->startHidden.value_or(false)) {
      log::Line("started at login: the window stays in the tray");
      shell->HideWindow();
    }
  }
  shell->SetTrayListen(config::Snapshot()->GetListenState());
  PlaceWindow(shell);
  {
    auto doc = config::Snapshot();
    shell->SetTheme(doc->common ? doc->common->theme : std::string());
  }

  {
    // The flag changes under the mutex, so a waiter cannot test it and fall asleep between the
    // change and the notify, which would lose the wake-up.
    std::lock_guard lock(configuredMu_);
    configured_ = true;
  }
  configuredCv_.notify_all();
  marks::Mark("configured");

  // Comes before the workers are built, so the history switch and limit are in place before the
  // first answer can be recorded.
  ApplyHistory();
  // A text travels: hotkey or watcher → AddTransTask → TaskChan → a worker →
  // shell->Emit("updateTransContent") → the page, and to the history.
  auto translate = [this](const std::string& engine, const std::string& text,
                          const std::string& app) {
    // ctx is used without a check because Startup set it before this callback was made, and
    // nothing here sets it back to null.
    services::AddTransTask(TaskChan, *ctx, engine, text, app);
  };
  // Every answer a card shows goes to the history, written on the book's own thread.
  auto toHistory = [this](const threadPool::TransTask& task, const threadPool::Asked& asked,
                          const std::string& from) {
    if (asked.failed) return;
    // The direction is stored only when both ends are known: from "en" with tl "zh" gives "en→zh",
    // while a missing end gives an empty string rather than half an arrow.
    auto tl = task.Kwargs_.find("tl");
    std::string to = tl == task.Kwargs_.end() ? std::string() : tl->second;
    // The members are positional: round, source text, direction, application, engine, answer.
    // Several are strings, so the compiler would not notice two of them swapped.
    wordBook_.Record({task.Round, engines::answer::ValidUtf8(task.SrcText),
                      from.empty() || to.empty() ? std::string() : from + "→" + to,
                      engines::answer::ValidUtf8(task.App), task.EngineName,
                      engines::answer::ValidUtf8(asked.text)});
  };
  // Built ahead of the hotkeys and the watcher, so that the tasks those produce find workers
  // already there.
  workers_ = std::make_unique<threadPool::Workers>(TaskChan, *shell, kWorkers, toHistory);
  hotkeyActions_ = std::make_unique<services::HotkeyActions>(*shell, translate);
  // The first callback keeps a bare pointer to hotkeyActions_, so that object must be built before
  // the loop and outlive it. The member order in App sees to the second part, as members are
  // destroyed in reverse.
  hotkeys_ = std::make_unique<initial::HotkeyLoop>(
      hotkey::Default(), kHotkeyWait,
      [actions = hotkeyActions_.get()](const std::string& name) {
        actions->HandleHotkeyEvent(name);
      },
      [this] {
        if (ctx) ctx->Emit("hotkeyStatus", nlohmann::json::array({HotkeyStatus()}));
      });
  watching_ = std::make_unique<watcher::Watching>(*shell, translate);
  {
    // A separate flag from configured_, because RunCommand dereferences hotkeyActions_ without a
    // check and so has to wait until it is built.
    std::lock_guard lock(configuredMu_);
    started_ = true;
  }
  configuredCv_.notify_all();
  // Called after started_ is set, so a command arriving over HTTP finds the first wait in
  // RunCommand already satisfied.
  ApplyHttpApi();
}

// Sources of work stop before what they feed: HTTP, watcher and hotkey loop first, then the hotkey
// actions, and the workers last. The null checks cover an App that was never started. The
// destructor calls this too, so after an explicit Stop each part's own Stop is reached a second
// time.
void App::Stop() {
  {
    std::lock_guard lock(httpMu_);
    httpApi_.reset();
  }
  if (watching_) watching_->Stop();
  if (hotkeys_) hotkeys_->Stop();
  if (hotkeyActions_) hotkeyActions_->Stop();
  if (workers_) workers_->Stop();
}

void App::ShowWindow() {
  // A zero timeout tests the flag without blocking. A request that comes too early is dropped;
  // Startup brings the window up itself when it sets the theme, unless it is kept in the tray.
  if (WaitUntilConfiguredFor(std::chrono::milliseconds(0)) && ctx) ctx->ShowWindow();
}

// Blocks the calling thread. One deadline covers both waits: if building the parts takes 20 of the
// 30 seconds, the wait for the page has 10 left. A name that matches no branch is logged and has
// no other effect.
void App::RunCommand(const automation::Command& c) {
  const auto deadline = std::chrono::steady_clock::now() + kCommandWaitForStart;
  {
    std::unique_lock lock(configuredMu_);
    if (!configuredCv_.wait_until(lock, deadline, [&] { return started_; })) {
      log::Line("command dropped:", c.name, "(the program did not start in time)");
      return;
    }
  }
  log::Line("command:", c.name);
  if (c.name == "show") {
    ctx->ShowWindow();
    if (!c.text || c.text->empty()) return;
    // Right after start the page may not listen yet; the text would not reach it.
    while (!ctx->Listening("updateTransContent") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Reached when the page listens or when the deadline has passed; in the second case the text
    // is queued all the same.
    services::AddTransTask(TaskChan, *ctx, "all", *c.text);
  } else if (c.name == "selection") {
    hotkeyActions_->HandleHotkeyEvent("translate");
  } else if (c.name == "screenshot") {
    hotkeyActions_->HandleHotkeyEvent("ocrTranslate");
  } else if (c.name == "screenshot-ocr") {
    hotkeyActions_->HandleHotkeyEvent("ocr");
  } else if (c.name == "listen") {
    // An absent text compares unequal to both words, so it switches listening off, as does any
    // word other than "on" and "toggle".
    const bool on = c.text == "toggle" ? !state::ListenSwitch() : c.text == "on";
    TrayListen(on);
    ctx->SetTrayListen(on);
  } else if (c.name == "quit") {
    ctx->Quit();
  }
}

// Compares the wanted port and origins with those applied last, so it can be called after every
// settings change and does nothing when neither differs. httpSetting_ begins as port 0 without
// origins, so a document with port 0 and no origins returns at that test. The whole change runs
// under httpMu_, so two callers cannot each start a server.
void App::ApplyHttpApi() {
  auto doc = config::Snapshot();
  std::pair<int, std::vector<std::string>> want{0, {}};
  if (doc->common) {
    want.first = doc->common->httpApiPort;
    if (doc->common->httpApiOrigins) want.second = *doc->common->httpApiOrigins;
  }
  std::lock_guard lock(httpMu_);
  if (want == httpSetting_) return;
  // The old server goes first; when only the origins changed, the new one needs the same port.
  httpApi_.reset();
  // Remembered before the attempt, so a setting that failed is not tried again, nor its notice
  // repeated, until the port or the origins change.
  httpSetting_ = want;
  if (want.first <= 0) return;
  if (want.first > 65535) {
    if (ctx) ctx->Emit("notice", {"本地接口", "本地接口端口应在 1 到 65535 之间", "error"});
    return;
  }
  auto api = automation::StartHttpApi(
      {want.first, want.second, doc->meta.version, [this](const automation::Command& c) {
         RunCommand(c);
       }});
  if (!api) {
    log::Line("http api err:", api.err.message());
    if (ctx) ctx->Emit("notice", {"本地接口", "本地接口无法启动：" + api.err.message(), "error"});
    return;
  }
  httpApi_ = std::move(api.value);
}

// Without a stored size the window is left as the shell made it. A missing key counts as 0: a
// position with only y = 40 gives 0, 40 and is used, while no position at all gives 0, 0 and is
// centred.
void App::PlaceWindow(Shell* shell) {
  auto doc = config::Snapshot();
  if (!doc->windowProperty || !doc->windowProperty->size) return;
  const auto& size = *doc->windowProperty->size;
  auto at = [](const std::map<std::string, int>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
  };
  const int width = at(size, "width"), height = at(size, "height");
  int x = 0, y = 0;
  if (doc->windowProperty->position) {
    x = at(*doc->windowProperty->position, "x");
    y = at(*doc->windowProperty->position, "y");
  }
  // The default document says 0, 0 for "never closed yet": a first start is centred.
  if (x == 0 && y == 0) x = y = -1;
  shell->PlaceWindow(x, y, width, height);
}

// Has no timeout, so a page call blocks for as long as Startup needs. The flag is never cleared,
// so later calls pass at once.
void App::WaitUntilConfigured() {
  std::unique_lock lock(configuredMu_);
  configuredCv_.wait(lock, [&] { return configured_; });
}

// The predicate form answers the flag's value when the wait ends, so a flag that is already set
// gives true even with a zero timeout.
bool App::WaitUntilConfiguredFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(configuredMu_);
  return configuredCv_.wait_for(lock, timeout, [&] { return configured_; });
}

void App::SaveWindowState(Shell* shell) {
  if (!WaitUntilConfiguredFor(kCloseWaitForConfig)) {
    log::Line("save skipped:", "the configuration step has not finished");
    return;
  }
  auto [width, height] = shell->WindowSize();
  auto [x, y] = shell->WindowPosition();
  {
    std::lock_guard lock(heldMu_);
    // All four values are ints assigned by position, so a different order on either side would
    // compile and store a width as a coordinate.
    if (held_)
      std::tie(width, height, x, y) = std::tie(held_->width, held_->height, held_->x, held_->y);
  }
  // The callback returns an empty Error in both cases; this flag carries the missing section out,
  // so that Save is skipped below.
  bool loaded = true;
  config::Modify([&](config::SettingsForm& doc) {
    // Without a window section nothing was loaded; writing the empty document
    // would replace the user's file with nothing.
    if (!doc.windowProperty) {
      loaded = false;
      return Error();
    }
    doc.windowProperty->size = std::map<std::string, int>{{"width", width}, {"height", height}};
    doc.windowProperty->position = std::map<std::string, int>{{"x", x}, {"y", y}};
    return Error();
  });
  if (!loaded) {
    log::Line("save skipped:", "no settings document was loaded");
    return;
  }
  // The error goes to the log alone, while a text left in note is shown to the user. The two are
  // handled independently.
  std::string note;
  if (Error err = config::Snapshot()->Save(&note)) log::Line("save settings err:", err.message());
  // The window is about to close: a box, so the user reads it before it goes.
  if (!note.empty()) shell->Dialog("保存设置", note);
}

// Saves whether the window closes or hides. trayNoticeShown is set before SaveWindowState so that
// the same save writes it; set afterwards, it could be lost and the notice would appear again in a
// later run.
bool App::BeforeClose(Shell* shell) {
  auto doc = config::Snapshot();
  // Without a tray a hidden window could not be reached again.
  bool toTray = shell->TrayShown() && doc->common && doc->common->closeToTray.value_or(false);
  // toTray is true only when the common section exists, so the right-hand side may dereference it.
  bool tell = toTray && !doc->common->trayNoticeShown;
  if (tell) {
    config::Modify([](config::SettingsForm& d) {
      if (d.common) d.common->trayNoticeShown = true;
      return Error();
    });
  }
  SaveWindowState(shell);
  if (tell) TellPage({{"common", {{"trayNoticeShown", true}}}});
  if (!toTray) return false;
  shell->HideWindow();
  if (tell)
    shell->Notify(
        "Vesk翻译 仍在运行",
        "窗口已最小化到托盘，划词翻译照常工作。要退出程序，请在托盘图标的菜单中选择“退出”；"
        "在设置中可关闭“关闭窗口时最小化到托盘”。");
  return true;
}

// Keeps three holders of the switch in step: the running state, the document and the page. The
// tray is left out because it is the usual caller; RunCommand therefore sets it separately.
void App::TrayListen(bool on) {
  state::SetListenSwitch(on);
  config::Modify([&](config::SettingsForm& doc) {
    doc.SetListenState(on);
    return Error();
  });
  if (ctx) ctx->Emit("updateHomeProperty", nlohmann::json::array({{{"listenState", on}}}));
}

// On failure the state the desktop really has is read back into the document and the page. If
// switching on fails and real is false, a page still holding true would send it with its next
// edit, and SetSettings would see a change and try again.
void App::ApplyAutoBoot(bool on) {
  Error err = autostart::Set(on, autostart::ProgramFile());
  if (!err) return;
  log::Line("autostart err:", err.message());
  bool real = autostart::Enabled();
  config::Modify([&](config::SettingsForm& doc) {
    if (doc.common) doc.common->autoBoot = real;
    return Error();
  });
  TellPage({{"common", {{"autoBoot", real}}}});
  if (ctx) ctx->Emit("notice", {"开机自启动", "设置开机自启动失败：" + err.message(), "error"});
}

void App::ApplyHistory() {
  auto doc = config::Snapshot();
  if (doc->common) wordBook_.SetHistory(doc->common->saveHistory, doc->common->historyLimit);
}

std::uint64_t App::CallTranslator(const std::string& engine, const std::string& text) {
  return ctx ? services::AddTransTask(TaskChan, *ctx, engine, text) : 0;
}

std::uint64_t App::CallAction(const std::string& engine, const std::string& text,
                              const std::string& action) {
  // The empty string fills the application argument, so that action lands in its own parameter.
  return ctx ? services::AddTransTask(TaskChan, *ctx, engine, text, "", action) : 0;
}

Result<shell::RawJson> App::ListModels(const std::string& name) {
  auto [models, err] = engines::ModelsOf(config::ServiceFor(name));
  if (err) return Error(err.message());
  return shell::Encode(nlohmann::json(models));
}

// The text goes on as raw JSON, so it is checked here; accept tests it without throwing, and a
// malformed document becomes an error for the page.
Result<shell::RawJson> App::GetSettings() {
  std::string text = config::Snapshot()->ToText();
  if (!nlohmann::json::accept(text))
    return Error("GetSettings: the document has no valid text form");
  return text;
}

// Applies the edit, then compares the snapshots from before and after, so the login start and the
// history are touched only when their settings changed: autoBoot false before and true after calls
// ApplyAutoBoot(true). ApplyHttpApi makes its own comparison. before has to be taken ahead of
// Modify, and a missing common section in it counts as autoBoot off.
void App::SetSettings(const std::string& /*section*/, const nlohmann::json& map) {
  auto before = config::Snapshot();
  bool bootBefore = before->common && before->common->autoBoot;
  Error err;
  // Members that decoded stay applied even when others did not.
  config::Modify([&](config::SettingsForm& doc) {
    err = doc.Update(map);
    return Error();
  });
  if (err) log::Line("err: failed to store settingsForm!", err.message());
  auto after = config::Snapshot();
  if (after->common && after->common->autoBoot != bootBefore)
    ApplyAutoBoot(after->common->autoBoot);
  if (after->common &&
      (!before->common || before->common->saveHistory != after->common->saveHistory ||
       before->common->historyLimit != after->common->historyLimit))
    ApplyHistory();
  ApplyHttpApi();
  if (ctx) ctx->SetTrayListen(after->GetListenState());
}

// Unlike TrayListen, this neither changes the document nor tells the page, which is the caller
// here.
void App::SwitchListenState(bool on) {
  state::SetListenSwitch(on);
  if (ctx) ctx->SetTrayListen(on);
}

// The window is measured before heldMu_ is taken and moved after it is released, so no shell call
// runs under the lock SaveWindowState also needs. Releasing when nothing is held moves nothing and
// answers an empty map.
std::map<std::string, int> App::HoldWindowState(bool on) {
  std::optional<Geometry> now;
  if (on && ctx) {
    auto [width, height] = ctx->WindowSize();
    auto [x, y] = ctx->WindowPosition();
    now = Geometry{width, height, x, y};
  }
  std::optional<Geometry> released;
  {
    std::lock_guard lock(heldMu_);
    // A second hold keeps the first: the window may already show another page.
    if (on && held_) now = held_;
    // Copied out first, because the next line overwrites held_ in either case: with a geometry on
    // a hold, with nothing on a release.
    if (!on) released = held_;
    held_ = now;
  }
  // Back on the translation page: where it was, not where the settings were centred
  // (a place no longer on any screen is centred instead).
  if (released && ctx) ctx->PlaceWindow(released->x, released->y, released->width, released->height);
  if (!now) return {};
  return {{"width", now->width}, {"height", now->height}, {"x", now->x}, {"y", now->y}};
}

Error App::RegisterHotkey(const std::string& name, const std::string& keys) {
  return hotkey::RegisterHotkey(name, keys);
}

nlohmann::json App::HotkeyStatus() {
  // Starts as an object, since a default json value is null and the page would get null when no
  // binding has failed.
  nlohmann::json status = nlohmann::json::object();
  for (const auto& [name, failure] : hotkey::Default().Failures())
    status[name] = {{"keys", failure.keys}, {"reason", failure.reason}};
  return status;
}

Result<shell::RawJson> App::SuspendHotkeys(bool on) {
  if (Error err = hotkey::Default().Suspend(on)) return err;
  return shell::Encode(HotkeyStatus());
}

std::string App::SelectConfigFolder() {
  if (!ctx) return "";
  return ctx->SelectFolder("选择存放配置文件的目录", ospath::HomeFolder());
}

std::string App::TTS(const std::string& text) { return engines::speech::TTS(text); }

Error App::CheckUpdate() { return ctx ? services::CheckUpdate(*ctx) : Error(); }

Result<shell::RawJson> App::GetUpdateInfo() {
  Result<services::UpdateInfo> info = services::GetUpdateInfo();
  if (!info) return info.err;
  return shell::Encode(nlohmann::json(info.value));
}

std::string App::DownloadSoft(const std::string& url) {
  return ctx ? services::DownloadSoft(*ctx, url) : "";
}

Error App::InstallSoft(const std::string& path) { return services::InstallSoft(path); }

// The comparison is by the directory itself, not its spelling, so a trailing slash or a symbolic
// link to it still matches. A path that does not exist ends in the error answer rather than an
// exception. The shell is then given folder, not the page's string.
Error App::OpenDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string folder = config::ConfigFolder();
  std::error_code ec;
  // Only the folder the program keeps its files in opens, never a path the page made up.
  if (folder.empty() || path.empty() || !fs::equivalent(path, folder, ec) || ec)
    return Error("OpenDirectory: only the configuration folder opens");
  if (!ctx) return Error("OpenDirectory: no window");
  if (Error err = ctx->OpenFolder(folder)) {
    log::Line("open folder failed:", folder, err.message());
    return Error("无法打开文件夹：" + err.message());
  }
  return Error();
}

std::string App::AddJsEngine(const std::string& /*path*/) { return "./src/test.js"; }

nlohmann::json App::DesktopSupport() { return wayland::DesktopSupport(); }

nlohmann::json App::RecentApps() {
  return watcher::OfferedApps(soft::Native().Running());
}

Error App::ConfigureDesktopShortcuts() { return hotkey::ConfigureDesktopShortcuts(); }

// The page calls by these strings, so renaming a member function does not rename its call.
shell::MethodTable App::Methods() {
  shell::MethodTable t;
  // Every page call waits for the configuration step, so the first GetSettings
  // already sees the loaded document.
  auto gated = [this](shell::Handler h) -> shell::Handler {
    // The closure owns the moved handler but holds App as a bare pointer, so the table must not be
    // used after the App is gone.
    return [this, h = std::move(h)](const nlohmann::json& args) {
      WaitUntilConfigured();
      return h(args);
    };
  };
  shell::MethodsOf<App>(this, t, gated)
      .Add("CallTranslator", &App::CallTranslator)
      .Add("GetSettings", &App::GetSettings)
      .Add("SetSettings", &App::SetSettings)
      .Add("SwitchListenState", &App::SwitchListenState)
      .Add("HoldWindowState", &App::HoldWindowState)
      .Add("RegisterHotkey", &App::RegisterHotkey)
      .Add("HotkeyStatus", &App::HotkeyStatus)
      .Add("SuspendHotkeys", &App::SuspendHotkeys)
      .Add("SelectConfigFolder", &App::SelectConfigFolder)
      .Add("TTS", &App::TTS)
      .Add("CheckUpdate", &App::CheckUpdate)
      .Add("GetUpdateInfo", &App::GetUpdateInfo)
      .Add("DownloadSoft", &App::DownloadSoft)
      .Add("InstallSoft", &App::InstallSoft)
      .Add("OpenDirectory", &App::OpenDirectory)
      .Add("AddJsEngine", &App::AddJsEngine)
      .Add("DesktopSupport", &App::DesktopSupport)
      .Add("RecentApps", &App::RecentApps)
      .Add("ConfigureDesktopShortcuts", &App::ConfigureDesktopShortcuts)
      .Add("CallAction", &App::CallAction)
      .Add("ListModels", &App::ListModels);
  // The word book's calls pass the same gate; without it they could ask for the folder before
  // initial::Config has run.
  wordBook_.AddTo(t, gated);
  return t;
}

}  // namespace vesk
