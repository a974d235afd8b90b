/*
 * Works out where the settings live and publishes the document the program will use. Config drives
 * it: initPath fills the shared paths, then a missing file is copied from the default, an older
 * one is merged with the default in memory, and one that is too large or has no version is moved
 * aside and replaced. The merge pairs the members of two records by their position in Visit. The
 * program path and home override have to be set before Config, because initPath reads them.
 */
#include "backend/initial/config.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <typeinfo>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/codec.h"
#include "backend/config/store.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/services/version.h"

namespace vesk::initial {
namespace fs = std::filesystem;
namespace {

// Guards the three variables below. It is not recursive and HomeFolder locks it, so initPath takes
// it only in short scopes and never around that call.
std::mutex g_mu;
std::string g_program_path;
std::string g_home_override;
Paths g_paths;

std::string HomeFolder() {
  {
    std::lock_guard lock(g_mu);
    if (!g_home_override.empty()) return g_home_override;
  }
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return home ? home : "";
}

std::string Join(const fs::path& a, const std::string& b) { return (a / b).lexically_normal().string(); }

// ---- merge ----

template <class T>
std::string Describe(const T& v) {
  if constexpr (std::is_same_v<T, config::Nullable<std::vector<config::TransService>>> ||
                std::is_same_v<T, config::Nullable<std::vector<config::TtsService>>>) {
    // Engine records hold credentials: name them only.
    if (!v) return "null";
    std::string names;
    for (const auto& s : *v) names += (names.empty() ? "" : ",") + s.name;
    return "[" + names + "]";
  } else {
    return config::codec::EncodeText(v);
  }
}

// Decides which source values leave the destination alone. An optional counts as zero only when it
// holds nothing, so one holding false or 0 still overrides; a plain false, 0 or "" does not. Bare
// vectors and maps are never zero, so an empty one replaces the old contents.
template <class T>
bool IsZero(const T& v) {
  if constexpr (config::codec::IsOptional<T>::value) return !v.has_value();
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_integral_v<T>) return v == 0;
  else if constexpr (config::codec::IsVector<T>::value || config::codec::IsMap<T>::value) return false;
  else return false;
}

// Declared ahead because Merger calls it for nested records.
template <class T>
void MergeRecord(T& dst, const T& src);

// Records member addresses in Visit order with their types erased. OmitEmpty has to record too, or
// every later member would pair with the wrong one in Merger.
struct Collector {
  std::vector<const void*> members;
  template <class M>
  void operator()(const char*, M& m) { members.push_back(&m); }
  template <class M>
  void OmitEmpty(const char*, M& m) { members.push_back(&m); }
};

// Walks the destination while i steps through the source's addresses. This works only if Visit
// names the same members in the same order for both objects, whatever their values.
struct Merger {
  const std::vector<const void*>& src;
  std::size_t i = 0;

  template <class M>
  void operator()(const char*, M& dst) {
    // i advances before any branch, so a member that is skipped does not shift the ones after it.
    // The cast holds because both walks go over the same record type.
    const M& s = *static_cast<const M*>(src[i++]);
    log::Line("update config:", Describe(dst));
    if constexpr (config::codec::IsRecord<M>::value) {
      MergeRecord(dst, s);
    } else if constexpr (std::is_same_v<M, config::Nullable<std::vector<config::StrMap>>>) {
      // A list of string maps keeps the destination's value whatever the source holds; during an
      // upgrade that is the default's list.
      log::Line("不更新", Describe(dst));
    } else {
      if (IsZero(s)) return;
      dst = s;
    }
  }
  template <class M>
  void OmitEmpty(const char* name, M& dst) { (*this)(name, dst); }
};

template <class T>
void MergeRecord(T& dst, const T& src) {
  Collector c;
  const_cast<T&>(src).Visit(c);  // only takes addresses
  Merger m{c.members};
  dst.Visit(m);
}

// After an upgrade, members that the newer default adds inside these sections are
// taken from the default; every member the user's file has still wins.
template <class T>
void FillSectionFromDefault(config::Nullable<T>& merged, const config::Nullable<T>& fromDefault,
                            const nlohmann::json& userSection) {
  // The result replaces what the merge left in this section. With a default of {a:1, b:2} and a
  // user section of {a:5}, decoding over the default gives {a:5, b:2}.
  if (!fromDefault || !userSection.is_object()) return;
  T section = *fromDefault;
  config::codec::DecodeContext ctx;
  config::codec::Decode(userSection, section, ctx);
  merged = std::move(section);
}

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // localtime_s and localtime_r take their two arguments in opposite order.
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves a damaged configuration file aside instead of deleting it.
Result<std::string> BackUp(const std::string& path) {
  // The base is fixed once, so a second backup within the same second gets "-1", the next "-2". On
  // POSIX, rename would otherwise replace the earlier backup.
  std::string base = path + ".broken-" + Timestamp();
  std::string target = base;
  for (int n = 1; fs::exists(target); ++n) target = base + "-" + std::to_string(n);
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return Error("rename " + path + ": " + ec.message());
  return target;
}

// A failed copy removes what is at configFilePath, so call this only when no user file is there:
// Config does so when the file is absent or after BackUp has moved it.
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
  // For "configV3.json" this matches names starting with ".configV3.json.tmp-"; the development
  // file has its own prefix.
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

// Fills a local Paths and stores it under the lock at the end, so GetPaths never sees a
// half-filled one and an early error leaves the old paths in place.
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
  // A program started by bare name has no parent folder; "." then stands for the working
  // directory.
  fs::path folder = fs::path(program).parent_path();
  fs::path abs = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return Error("abs " + folder.string() + ": " + ec.message());
  abs = abs.lexically_normal();
  // "/opt/app/" becomes "/opt/app". With the separator left on, the first parent_path() below
  // would only strip it and rootPath would end up one level too low.
  if (abs.has_filename() == false && abs.has_parent_path() && abs != abs.root_path())
    abs = abs.parent_path();  // drop the trailing separator lexically_normal leaves
  p.exeFolder = abs.string();
  // Two levels up: from "/src/build/bin" this is "/src", where development takes its assets;
  // otherwise they sit beside the program.
  p.rootPath = abs.parent_path().parent_path().string();
  p.defaultPath = dev ? Join(fs::path(p.rootPath) / "assets", p.defaultFileName)
                      : Join(abs / "assets", p.defaultFileName);
#ifdef _WIN32
  log::Line("defaltPath", p.defaultPath);
#endif
  std::string home = HomeFolder();
  log::Line("rootPath: ", p.rootPath);
  log::Line("DefaultPath: ", p.defaultPath);
  log::Line("sysHomePath: ", home);
  p.configFolder = Join(fs::path(home), "VeskTranslator");
  // Permissions are set only on a folder created here; an existing one keeps its own.
  if (!fs::exists(p.configFolder, ec)) {
    fs::create_directory(p.configFolder, ec);
    // Installers land here too: the folder is the user's own.
    if (!ec) fs::permissions(p.configFolder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  p.configFilePath = Join(fs::path(p.configFolder), p.configFileName);
  std::lock_guard lock(g_mu);
  g_paths = p;
  return Error();
}

// Values set in source win, so an upgrade passes the default as destination and the user's
// settings as source. The baidu correction runs last to reach entries from either side.
void MergeSettings(config::SettingsForm& destination, const config::SettingsForm& source) {
  MergeRecord(destination, source);
  // Baidu's "" once stood for general translation, but it selects field translation
  // with no field; general translation is "generate".
  if (!destination.transServices) return;
  for (auto& svc : *destination.transServices) {
    if (svc.name != "baidu" || !svc.form) continue;
    auto domain = svc.form->find("domain");
    if (domain != svc.form->end() && domain->second.empty()) domain->second = "generate";
  }
}

// An error does not mean there are no settings: once the paths are known and a configuration file
// exists, each return comes after a Publish.
Error Config(Shell* ctx) {
  state::SetShell(ctx);
  if (Error e = initPath()) {
    log::Line("initPath:", e.message());
    return e;
  }
  Paths p = GetPaths();
  config::SetConfigFilePath(p.configFilePath);
  RemoveStaleTemporaries(p);

  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and the default is
  // not copied through it.
  auto status = fs::symlink_status(p.configFilePath, ec);
  bool absent = status.type() == fs::file_type::not_found;
  if (absent) {
    if (Error e = CopyDefault(p)) return e;
    config::SettingsForm doc;
    doc.InitSettingsWithJson(p.configFilePath);
    config::Publish(std::move(doc));
    return Error();
  }

  // A document and an error can come together; the document is then used and the error still
  // returned.
  auto [local, localErr] = config::ReadSettings(p.configFilePath);
  config::SettingsForm mem;
  mem.InitSettingsWithJson(p.defaultPath);
  std::string defaultVersion = mem.meta.version;

  if (!local) {
    // Unreadable (a folder, no permission, absurdly large). Keep whatever is there
    // unless it is a regular file we refuse for its size: that one is moved aside.
    if (status.type() == fs::file_type::regular && localErr.message().find("larger than") != std::string::npos) {
      auto backup = BackUp(p.configFilePath);
      // Published before the backup and copy are checked, so the default is in use even if either
      // fails.
      config::Publish(mem);
      if (!backup) return backup.err;
      if (Error e = CopyDefault(p)) return e;
      return Error("：配置文件过大，已恢复默认设置，原文件已备份到 " + backup.value);
    }
    config::Publish(std::move(mem));
    return localErr;
  }

  if (!local->meta.version.empty()) {
    if (services::CompareVersion(local->meta.version, defaultVersion) == "less") {
      // Copied before the merge overwrites mem, since the section fill below needs the untouched
      // default.
      config::SettingsForm defaults = mem;
      MergeSettings(mem, *local);
      // Read again as raw JSON, because the sections are decoded over the default from it. If
      // reading or parsing fails, the merged result stands.
      auto text = ospath::ReadFile(p.configFilePath);
      std::string parseErr;
      auto userJson = text ? config::codec::Parse(text.value, parseErr) : std::nullopt;
      if (userJson && userJson->is_object()) {
        if (auto it = userJson->find("common"); it != userJson->end())
          FillSectionFromDefault(mem.common, defaults.common, *it);
        if (auto it = userJson->find("windowProperty"); it != userJson->end())
          FillSectionFromDefault(mem.windowProperty, defaults.windowProperty, *it);
      }
      // The merge brought in the user's older version, so the default's is put back. The merged
      // document is only published here, not written to disk.
      mem.meta.version = defaultVersion;
    } else {
      mem.InitSettingsWithJson(p.configFilePath);
    }
    config::Publish(std::move(mem));
    return localErr;
  }

  log::Line("override local config");
  config::Publish(mem);
  // The backup must succeed before the default is copied, or the copy would take the place of the
  // user's only file.
  auto backup = BackUp(p.configFilePath);
  if (!backup) return backup.err;
  if (Error e = CopyDefault(p)) return e;
  return Error("：配置文件无法解析或缺少版本号，已恢复默认设置，原文件已备份到 " + backup.value);
}

}  // namespace vesk::initial
