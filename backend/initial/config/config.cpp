#include "backend/initial/config/config.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/codec.h"
#include "backend/config/document.h"
#include "backend/config/store.h"
#include "backend/config/version.h"
#include "backend/pkg/ospath/os.h"
#include "backend/pkg/ospath/ospath.h"

namespace vesk::initial {
namespace fs = std::filesystem;
namespace {

std::mutex g_mu;
std::string g_program_path;
std::string g_home_override;
Paths g_paths;

std::string HomeFolder() {
  {
    std::lock_guard lock(g_mu);
    if (!g_home_override.empty()) return g_home_override;
  }
  return ospath::HomeFolder();
}

std::string Join(const fs::path& a, const std::string& b) {
  return (a / b).lexically_normal().string();
}

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm = ospath::LocalTime(now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves a damaged configuration file aside instead of deleting it.
Result<std::string> BackUp(const std::string& path) {
  std::string base = path + ".broken-" + Timestamp();
  std::string target = base;
  for (int n = 1; fs::exists(target); ++n) target = base + "-" + std::to_string(n);
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return Error("rename " + path + ": " + ec.message());
  return target;
}

Error CopyDefault(const Paths& p) {
  Error err = ospath::Copy(p.defaultPath, p.configFilePath);
  if (err) {
    std::error_code ec;
    if (fs::exists(p.defaultPath, ec)) fs::remove(p.configFilePath, ec);  // no half copy left
  }
  return err;
}

// A save cut short by a crash leaves its temporary file behind; the document
// itself is always whole, so the leftovers can go.
void RemoveStaleTemporaries(const Paths& p) {
  std::error_code ec;
  std::string prefix = "." + p.configFileName + ".tmp-";
  for (fs::directory_iterator it(p.configFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) fs::remove(it->path(), ec);
}

}  // namespace

void SetProgramPath(const std::string& argv0) {
  std::lock_guard lock(g_mu);
  g_program_path = argv0;
}

void SetHomeOverride(const std::string& home) {
  std::lock_guard lock(g_mu);
  g_home_override = home;
}

Paths GetPaths() {
  std::lock_guard lock(g_mu);
  return g_paths;
}

Error initPath() {
  Paths p;
  bool dev = state::IsDev();
  p.defaultFileName = dev ? "devDefault.json" : "default.json";
  p.configFileName = dev ? "devConfigV3.json" : "configV3.json";

  std::string program;
  {
    std::lock_guard lock(g_mu);
    program = g_program_path;
  }
  std::error_code ec;
  fs::path folder = fs::path(program).parent_path();
  fs::path abs = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return Error("abs " + folder.string() + ": " + ec.message());
  abs = abs.lexically_normal();
  if (abs.has_filename() == false && abs.has_parent_path() && abs != abs.root_path())
    abs = abs.parent_path();  // drop the trailing separator lexically_normal leaves
  p.exeFolder = abs.string();
  p.rootPath = abs.parent_path().parent_path().string();
  p.defaultPath = dev ? Join(fs::path(p.rootPath) / "assets", p.defaultFileName)
                      : Join(abs / "assets", p.defaultFileName);
  if (ospath::IsWindows()) log::Line("defaltPath", p.defaultPath);
  std::string home = HomeFolder();
  log::Line("rootPath: ", p.rootPath);
  log::Line("DefaultPath: ", p.defaultPath);
  log::Line("sysHomePath: ", home);
  p.configFolder = Join(fs::path(home), "VeskTranslator");
  if (!fs::exists(p.configFolder, ec)) {
    fs::create_directory(p.configFolder, ec);
    // Installers land here too: the folder is the user's own.
    if (!ec) fs::permissions(p.configFolder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  p.configFilePath = Join(fs::path(p.configFolder), p.configFileName);
  config::SetConfigFilePath(p.configFilePath);
  std::lock_guard lock(g_mu);
  g_paths = p;
  return Error();
}

Error Config() {
  // 1. Where the documents live; the configuration folder is created here.
  if (Error e = initPath()) {
    log::Line("initPath:", e.message());
    return e;
  }
  Paths p = GetPaths();

  // 2. A save cut short by a crash leaves only its temporary file behind.
  RemoveStaleTemporaries(p);

  // 3. First run: the user's document starts as a copy of the default.
  std::error_code ec;
  auto status = fs::symlink_status(p.configFilePath, ec);
  if (status.type() == fs::file_type::not_found) {
    if (Error e = CopyDefault(p)) return e;
    config::SettingsForm doc;
    doc.InitSettingsWithJson(p.configFilePath);
    config::Publish(std::move(doc));
    return Error();
  }

  // 4. The default document and the user's file, each read once.
  config::SettingsForm defaults;
  defaults.InitSettingsWithJson(p.defaultPath);
  if (!defaults.meta.version.empty()) config::SetRunningVersion(defaults.meta.version);
  auto text = ospath::ReadFile(p.configFilePath);
  if (!text) {
    // Unreadable (a folder, no permission, absurdly large). Keep whatever is there
    // unless it is a regular file we refuse for its size: that one is moved aside.
    if (status.type() == fs::file_type::regular &&
        text.err.kind() == Error::Kind::kTooLarge) {
      auto backup = BackUp(p.configFilePath);
      config::Publish(defaults);
      if (!backup) return backup.err;
      if (Error e = CopyDefault(p)) return e;
      return Error("：配置文件过大，已恢复默认设置，原文件已备份到 " + backup.value);
    }
    config::Publish(std::move(defaults));
    return text.err;
  }
  auto [local, localErr] = config::DecodeSettings(text.value);  // partly read is fine

  // 5. A file without a version cannot be carried forward: back it up, start over.
  if (local->meta.version.empty()) {
    log::Line("override local config");
    config::Publish(defaults);
    auto backup = BackUp(p.configFilePath);
    if (!backup) return backup.err;
    if (Error e = CopyDefault(p)) return e;
    return Error("：配置文件无法解析或缺少版本号，已恢复默认设置，原文件已备份到 " + backup.value);
  }

  // 6. Older than the default: carry the user's values forward onto the newer
  //    default. Otherwise the user's file is the document (over the default).
  const std::string defaultVersion = defaults.meta.version;
  config::SettingsForm doc = defaults;
  if (config::CompareVersion(local->meta.version, defaultVersion) == "less") {
    config::MergeSettings(doc, *local);
    if (auto userJson = config::codec::Parse(text.value))
      config::FillFromNewerDefault(doc, defaults, userJson.value);
    doc.meta.version = defaultVersion;
  } else {
    config::DecodeOnto(doc, text.value);
    // The version is the running program's: an update downloaded but never
    // installed (or a newer program's file) does not make this one newer.
    doc.meta.version = defaultVersion;
  }
  config::Publish(std::move(doc));
  return localErr;
}

}  // namespace vesk::initial
