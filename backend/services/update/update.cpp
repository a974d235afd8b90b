#include "backend/services/update/update.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/config/folder.h"
#include "backend/config/store.h"
#include "backend/config/version.h"
#include "backend/crypto/crypto.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/request.h"
#include "backend/services/update/update_installer.h"

#if !defined(VESK_UPDATE_TOKEN_DEFAULT) || !defined(VESK_UPDATE_REFERER) || \
    !defined(VESK_UPDATE_URL) || !defined(VESK_UPDATE_PUBLISHER) ||         \
    !defined(VESK_UPDATE_PUBLISHER_KEY_DEFAULT)
#error "the update settings come from cmake/deps_update.cmake"
#endif

namespace vesk::services {
namespace {

namespace fs = std::filesystem;

constexpr long kExchangeTimeoutMs = 5000;
constexpr const char* kNoticeFormat =
    "检查到最新版: %s，当前版本：%s（请到设置中“软件更新”中检查更新）";

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string CurrentVersion() { return config::Snapshot()->meta.version; }

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Plain substitution: text put in for one "%s" is never scanned again.
std::string Format(std::string pattern, const std::string& first, const std::string& second) {
  std::size_t from = 0;
  for (const std::string* arg : {&first, &second}) {
    std::size_t at = pattern.find("%s", from);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, *arg);
    from = at + arg->size();
  }
  return pattern;
}

std::string Member(const UpdateInfo& info, const std::string& key) {
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

// Installers this process saved, by canonical path. Only these may be started.
std::mutex g_downloadsMu;
std::map<std::string, InstallerFile> g_downloads;

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
  return ec ? std::string() : p.string();
}

void Remember(InstallerFile file) {
  std::string key = CanonicalPath(file.path);
  if (key.empty()) return;
  file.path = key;
  std::lock_guard lock(g_downloadsMu);
  g_downloads[key] = std::move(file);
}

std::optional<InstallerFile> Downloaded(const std::string& path) {
  std::string key = CanonicalPath(path);
  std::string folder = CanonicalPath(config::ConfigFolder());
  if (key.empty() || folder.empty() || fs::path(key).parent_path() != fs::path(folder))
    return std::nullopt;
  std::lock_guard lock(g_downloadsMu);
  auto it = g_downloads.find(key);
  if (it == g_downloads.end()) return std::nullopt;
  return it->second;
}

}  // namespace

UpdateSettings UpdateConfig() {
  UpdateSettings s;
  const std::string own = config::Snapshot()->meta.updateUrl;
  if (!own.empty())
    s.endpoint = own;
  else if (*VESK_UPDATE_URL)
    s.endpoint = engines::Endpoint("UPDATE", VESK_UPDATE_URL);
  else
    s.endpoint = engines::Endpoint("UPDATE");
  s.token = EnvOr("VESK_UPDATE_TOKEN", VESK_UPDATE_TOKEN_DEFAULT);
  s.referer = VESK_UPDATE_REFERER;
  s.publisher = VESK_UPDATE_PUBLISHER;
  s.publisherKey = EnvOr("VESK_UPDATE_PUBLISHER_KEY", VESK_UPDATE_PUBLISHER_KEY_DEFAULT);
  return s;
}

const char* OsArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

std::string UpdateAddress(const std::string& endpoint) {
  std::string address = endpoint;
  ReplaceAll(address, "{os}", OsType());
  ReplaceAll(address, "{arch}", OsArch());
  return address;
}

bool IsStaticUpdateAddress(const std::string& endpoint) {
  const std::string path = endpoint.substr(0, endpoint.find_first_of("?#"));
  return path.size() > 5 && path.ends_with(".json");
}

namespace {

// A static host cannot take the POST; its answer file stands for the service's answer.
Result<std::string> FetchStaticAnswer(const std::string& address) {
  Result<engines::Response> got =
      engines::GetResponse(address, engines::Client::Fresh(kExchangeTimeoutMs));
  if (!got) return got.err;
  if (got.value.status != 200)
    return Error(std::to_string(got.value.status) + "\nResponse:" + got.value.body);
  return std::move(got.value.body);
}

}  // namespace

Result<std::optional<UpdateInfo>> GetSoftUpdateInfo(const std::string& endpoint) {
  const std::string address = UpdateAddress(endpoint);
  Result<std::string> body;
  if (IsStaticUpdateAddress(address)) {
    body = FetchStaticAnswer(address);
  } else {
    const UpdateSettings settings = UpdateConfig();
    const nlohmann::json request = {
        {"osArch", OsArch()}, {"osType", OsType()}, {"version", CurrentVersion()}};
    const engines::Headers headers = {{"Authorization", {settings.token}},
                                      {"Referer", {settings.referer}}};
    body = engines::PostContent(address, "application/json", request.dump(),
                                engines::Client::Fresh(kExchangeTimeoutMs), headers);
  }
  if (!body) return body.err;

  nlohmann::json answer = nlohmann::json::parse(body.value, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return engines::ErrDecodeJson;

  UpdateInfo info;
  Error err;
  for (const auto& [key, value] : answer.items()) {
    if (value.is_string()) {
      info[key] = value.get<std::string>();
    } else {
      info[key] = "";
      if (!err)
        err = Error("json: cannot read member \"" + key + "\" of the update answer as text");
    }
  }
  if (!err) log::Line("updatedMsg is :", nlohmann::json(info).dump());
  return {std::optional<UpdateInfo>(std::move(info)), err};
}

std::optional<UpdateInfo> CheckUpdate(const std::string& endpoint) {
  Result<std::optional<UpdateInfo>> answer = GetSoftUpdateInfo(endpoint);
  if (answer.err || !answer.value) return std::nullopt;
  UpdateInfo result = {{"version", Member(*answer.value, "version")},
                       {"readme", Member(*answer.value, "readme")},
                       {"isLatest", "true"}};
  if (config::CompareVersion(CurrentVersion(), result["version"]) == "less")
    result["isLatest"] = "false";
  return result;
}

void CheckUpdate(Shell& shell) {
  std::optional<UpdateInfo> result = CheckUpdate(UpdateConfig().endpoint);
  if (!result || (*result)["isLatest"] != "false") return;
  const std::string message = Format(kNoticeFormat, (*result)["version"], CurrentVersion());
  shell.Dialog("通知", message);
}

std::optional<UpdateInfo> GetUpdateInfo() {
  return GetSoftUpdateInfo(UpdateConfig().endpoint).value;
}

Result<std::string> InstallerFileName(const std::string& url) {
  const std::string name = url.substr(url.rfind('/') + 1);
  auto refuse = [&](const char* why) {
    return Error("refused installer name \"" + name + "\": " + why);
  };
  if (name.empty() || name == "." || name == "..") return refuse("not a file name");
  for (unsigned char c : name) {
    if (c == '\\' || c == ':' || c == '/') return refuse("holds a path separator");
    if (c < 0x20 || c == 0x7f) return refuse("holds a control character");
  }
  // The folder's own files (settings, hidden key and temporary files) are not installers.
  if (name.front() == '.') return refuse("hidden name");
  if (name == "configV3.json" || name == "devConfigV3.json" || name == config::ConfigFileName())
    return refuse("the configuration file");
  return name;
}

std::string DownloadSoft(Shell& shell, const std::string& url) {
  Result<std::string> name = InstallerFileName(url);
  if (!name) {
    log::Line("下载文件失败", name.err.message());
    return "";
  }
  const std::string folder = config::ConfigFolder();
  if (folder.empty()) {
    log::Line("下载文件失败", "no configuration folder");
    return "";
  }
  const std::string path = (fs::path(folder) / name.value).string();

  BlockingQueue<double> chan(5);
  Error err;
  std::string digest;
  std::thread transfer([&] { err = DownloadExeFile(url, path, chan, &digest); });
  // The final 1 is held back until the file is complete and in place.
  while (std::optional<double> fraction = chan.Take()) {
    if (*fraction < 1.0) shell.Emit("downloadBar", nlohmann::json::array({*fraction}));
  }
  transfer.join();
  if (err) return "";

  Remember({path, url, digest});
  shell.Emit("downloadBar", nlohmann::json::array({1}));
  log::Line("down completed");
  return path;
}

std::string Sha256(const char* data, std::size_t size) {
  return crypto::Sha256(std::string_view(data, size));
}

Error OpenInstallPage(const std::string& path) {
  std::optional<InstallerFile> file = Downloaded(path);
  if (!file) {
    Error err("not an installer downloaded by this program: " + path);
    log::Line("installer refused:", err.message());
    return err;
  }
  InstallerPlatform& platform = PlatformInstaller();
  const UpdateSettings settings = UpdateConfig();
  if (Error err = platform.Start(*file, settings)) {
    log::Line("installer refused or not started:", file->path, err.message());
    return err;
  }
  return {};
}

namespace {
std::mutex g_hookMu;
std::function<void(const std::string&)> g_checkedHook;
}  // namespace

void SetCheckedHookForTesting(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(g_hookMu);
  g_checkedHook = std::move(hook);
}

void RunCheckedHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hookMu);
    hook = g_checkedHook;
  }
  if (hook) hook(path);
}

Error InstallSoft(const std::string& path) { return OpenInstallPage(path); }

}  // namespace vesk::services
