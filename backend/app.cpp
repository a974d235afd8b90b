#include "backend/app.h"

#include <cstdlib>
#include <tuple>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/engines/speech/speech.h"
#include "backend/initial/config.h"
#include "backend/initial/hotkey.h"
#include "backend/pkg/autostart/autostart.h"
#include "backend/pkg/hotkey/hotkey.h"
#include "backend/services/trans_task.h"
#include "backend/services/update.h"
#include "backend/watcher/watcher.h"

namespace vesk {
namespace {

constexpr int kWorkers = 10;
// A close that comes while the configuration step still runs waits this long for
// it, so the save does not race the loading of the document.
constexpr std::chrono::seconds kCloseWaitForConfig{5};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

App::App()
    : wordBook_([] { return initial::GetPaths().configFolder; },
                [](const std::string& notice) {
                  state::Emit("notice", {"单词本", notice, "warning"});
                }) {}

void App::Startup(Shell* shell) {
  ctx = shell;
  threadPool::SetTaskQueue(&TaskChan);

  Error err = initial::Config(shell);
  log::Line("initConfig err:", err ? err.message() : "<nil>");
  if (err) state::Emit("notice", {"config", "初始化本地配置文件失败" + err.message(), "warning"});

  std::string folder = initial::GetPaths().configFolder;
  bool bootEnabled = autostart::Enabled();
  bool trayShown = shell->TrayShown();
  config::Modify([&](config::SettingsForm& doc) {
    if (doc.common) {
      doc.common->configFolder = folder;
      // The switch shows what the desktop will do, whatever the document last said.
      doc.common->autoBoot = bootEnabled;
      if (!doc.common->closeToTray) doc.common->closeToTray = trayShown;
    }
    return Error();
  });
  shell->SetTrayListen(config::Snapshot()->GetListenState());

  {
    std::lock_guard lock(configuredMu_);
    configured_ = true;
  }
  configuredCv_.notify_all();

  initial::Hotkey();
  threadPool::Start(TaskChan, kWorkers);
  watcher::Start(shell);
}

void App::WaitUntilConfigured() {
  std::unique_lock lock(configuredMu_);
  configuredCv_.wait(lock, [&] { return configured_; });
}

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
    if (held_)
      std::tie(width, height, x, y) = std::tie(held_->width, held_->height, held_->x, held_->y);
  }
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
  if (Error err = config::Snapshot()->Save()) log::Line("save settings err:", err.message());
}

bool App::BeforeClose(Shell* shell) {
  auto doc = config::Snapshot();
  // Without a tray a hidden window could not be reached again.
  bool toTray = shell->TrayShown() && doc->common && doc->common->closeToTray.value_or(false);
  bool tell = toTray && !doc->common->trayNoticeShown;
  if (tell) {
    config::Modify([](config::SettingsForm& d) {
      if (d.common) d.common->trayNoticeShown = true;
      return Error();
    });
  }
  SaveWindowState(shell);
  if (!toTray) return false;
  shell->HideWindow();
  if (tell)
    shell->Notify(
        "Vesk翻译 仍在运行",
        "窗口已最小化到托盘，划词翻译照常工作。要退出程序，请在托盘图标的菜单中选择“退出”；"
        "在设置中可关闭“关闭窗口时最小化到托盘”。");
  return true;
}

void App::TrayListen(bool on) {
  state::SetListenSwitch(on);
  config::Modify([&](config::SettingsForm& doc) {
    doc.SetListenState(on);
    return Error();
  });
  state::Emit("updateHomeProperty", nlohmann::json::array({{{"listenState", on}}}));
}

void App::ApplyAutoBoot(bool on) {
  Error err = autostart::Set(on, autostart::ProgramFile());
  if (!err) return;
  log::Line("autostart err:", err.message());
  bool real = autostart::Enabled();
  config::Modify([&](config::SettingsForm& doc) {
    if (doc.common) doc.common->autoBoot = real;
    return Error();
  });
  state::Emit("notice", {"开机自启动", "设置开机自启动失败：" + err.message(), "error"});
}

void App::CallTranslator(const std::string& engine, const std::string& text) {
  services::AddTransTask(engine, text);
}

std::string App::GetSettings() { return config::Snapshot()->ToText(); }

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
  if (ctx) ctx->SetTrayListen(after->GetListenState());
}

void App::SwitchListenState(bool on) {
  state::SetListenSwitch(on);
  if (ctx) ctx->SetTrayListen(on);
}

std::map<std::string, int> App::HoldWindowState(bool on) {
  std::optional<Geometry> now;
  if (on && ctx) {
    auto [width, height] = ctx->WindowSize();
    auto [x, y] = ctx->WindowPosition();
    now = Geometry{width, height, x, y};
  }
  std::lock_guard lock(heldMu_);
  // A second hold keeps the first: the window may already show another page.
  if (on && held_) now = held_;
  held_ = now;
  if (!held_) return {};
  return {{"width", held_->width}, {"height", held_->height}, {"x", held_->x}, {"y", held_->y}};
}

Error App::RegisterHotkey(const std::string& name, const std::string& keys) {
  return hotkey::RegisterHotkey(name, keys);
}

std::string App::SelectConfigFolder() {
  if (!ctx) return "";
  return ctx->SelectFolder("选择存放配置文件的目录", HomeFolder());
}

std::string App::TTS(const std::string& text) { return engines::speech::TTS(text); }

void App::CheckUpdate() { services::CheckUpdate(); }

std::optional<std::map<std::string, std::string>> App::GetUpdateInfo() {
  return services::GetUpdateInfo();
}

std::string App::DownloadSoft(const std::string& url) { return services::DownloadSoft(url); }

Error App::InstallSoft(const std::string& path) { return services::InstallSoft(path); }

void App::OpenDirectory(const std::string& /*path*/) {}

std::string App::AddJsEngine(const std::string& /*path*/) { return "./src/test.js"; }

shell::MethodTable App::Methods() {
  using nlohmann::json;
  using shell::Bind;
  // Every page call waits for the configuration step, so the first GetSettings
  // already sees the loaded document.
  auto gated = [this](shell::Handler h) -> shell::Handler {
    return [this, h = std::move(h)](const json& args) {
      WaitUntilConfigured();
      return h(args);
    };
  };
  shell::MethodTable t;
  t["CallTranslator"] = gated(Bind<std::string, std::string>(
      "CallTranslator",
      [this](const std::string& e, const std::string& text) { CallTranslator(e, text); }));
  t["GetSettings"] = gated(Bind<>("GetSettings", [this]() -> Result<shell::RawJson> {
    std::string text = GetSettings();
    if (!json::accept(text)) return Error("GetSettings: the document has no valid text form");
    return text;
  }));
  t["SetSettings"] = gated(Bind<std::string, json>(
      "SetSettings",
      [this](const std::string& section, const json& map) { SetSettings(section, map); }));
  t["SwitchListenState"] =
      gated(Bind<bool>("SwitchListenState", [this](bool on) { SwitchListenState(on); }));
  t["HoldWindowState"] =
      gated(Bind<bool>("HoldWindowState", [this](bool on) { return HoldWindowState(on); }));
  t["RegisterHotkey"] = gated(Bind<std::string, std::string>(
      "RegisterHotkey",
      [this](const std::string& n, const std::string& k) { return RegisterHotkey(n, k); }));
  t["SelectConfigFolder"] =
      gated(Bind<>("SelectConfigFolder", [this]() { return SelectConfigFolder(); }));
  t["TTS"] = gated(Bind<std::string>("TTS", [this](const std::string& s) { return TTS(s); }));
  t["CheckUpdate"] = gated(Bind<>("CheckUpdate", [this]() { CheckUpdate(); }));
  t["GetUpdateInfo"] = gated(Bind<>("GetUpdateInfo", [this]() {
    auto info = GetUpdateInfo();
    return info ? json(*info) : json(nullptr);
  }));
  t["DownloadSoft"] = gated(
      Bind<std::string>("DownloadSoft", [this](const std::string& u) { return DownloadSoft(u); }));
  t["InstallSoft"] = gated(
      Bind<std::string>("InstallSoft", [this](const std::string& p) { return InstallSoft(p); }));
  t["OpenDirectory"] =
      gated(Bind<std::string>("OpenDirectory", [this](const std::string& p) { OpenDirectory(p); }));
  t["AddJsEngine"] = gated(
      Bind<std::string>("AddJsEngine", [this](const std::string& p) { return AddJsEngine(p); }));
  wordBook_.AddTo(t, gated);
  return t;
}

}  // namespace vesk
