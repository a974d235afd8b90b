/*
 * Checks for a newer version, downloads an installer and starts it. A check fetches an answer from
 * a static file or by POST, turns it into a map of texts, and then tests its version against the
 * running one. A download is saved under a name chosen here in the "downloads" folder and recorded
 * with its digest in a map shared under a mutex. Starting an installer looks the path up in that
 * map, so a download in the same process has to come first. CheckManifest and RunCheckedHook are
 * steps offered to code outside this sequence.
 */
#include "backend/services/update/update.h"

#include <cctype>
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

// A variable that is set but empty counts as unset, so it cannot blank out the fallback.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string CurrentVersion() { return config::RunningVersion(); }

// An answer may be anything; the log keeps its start.
constexpr std::size_t kLoggedAnswer = 1024;

// The limit is in bytes and leaves out the added mark. With limit 4 and "ab" followed by a
// three-byte character, cut moves back from 4 to 2 and the result is "ab…".
std::string Clip(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  // Never half a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one matches at every position.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Plain substitution: text put in for one "%s" is never scanned again.
std::string Format(std::string pattern, const std::string& first, const std::string& second) {
  std::size_t from = 0;
  for (const std::string* arg : {&first, &second}) {
    std::size_t at = pattern.find("%s", from);
    // With fewer "%s" than arguments, the remaining arguments are dropped.
    if (at == std::string::npos) break;
    pattern.replace(at, 2, *arg);
    from = at + arg->size();
  }
  return pattern;
}

// A missing member and an empty one look the same to the caller.
std::string Member(const UpdateInfo& info, const std::string& key) {
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

// Installers this process saved, by canonical path. Only these may be started.
std::mutex g_downloadsMu;
std::map<std::string, InstallerFile> g_downloads;

// Resolves links and dots even when the last parts of the path do not exist. An empty result means
// failure, and both callers check for it.
std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
  return ec ? std::string() : p.string();
}

void Remember(InstallerFile file) {
  std::string key = CanonicalPath(file.path);
  if (key.empty()) return;
  // The record keeps the resolved path, so the file started later is named by this form and not by
  // the one the caller used. A second download to the same path replaces the first record.
  file.path = key;
  std::lock_guard lock(g_downloadsMu);
  g_downloads[key] = std::move(file);
}

std::optional<InstallerFile> Downloaded(const std::string& path) {
  std::string key = CanonicalPath(path);
  Result<std::string> downloads = DownloadsFolder();
  std::string folder = downloads ? CanonicalPath(downloads.value) : std::string();
  // The file must lie directly in the downloads folder; one in a subfolder has another parent and
  // is refused before the map is searched.
  if (key.empty() || folder.empty() || fs::path(key).parent_path() != fs::path(folder))
    return std::nullopt;
  std::lock_guard lock(g_downloadsMu);
  auto it = g_downloads.find(key);
  if (it == g_downloads.end()) return std::nullopt;
  // Returned as a copy, so the mutex is not held while the installer is being started.
  return it->second;
}

}  // namespace

// Accepts numbers joined by single dots, then an optional suffix after "-" or "+". "1.2.3-rc.1"
// passes; "v1.2", "1..2" and "1." fail, because digit has to be true at each dot and at the end of
// the numbers.
bool IsVersionText(const std::string& v) {
  if (v.empty() || v.size() > kMaxVersionText) return false;
  std::size_t i = 0;
  bool digit = false;
  for (; i < v.size() && v[i] != '-' && v[i] != '+'; ++i) {
    if (v[i] >= '0' && v[i] <= '9') {
      digit = true;
    } else if (v[i] != '.' || !digit) {
      return false;
    } else {
      digit = false;
    }
  }
  if (!digit) return false;
  // The increment steps over the "-" or "+" that ended the numbers. Without a suffix i is already
  // at the end and the loop does not run. A further "+" is refused.
  for (++i; i < v.size(); ++i) {
    const char c = v[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
          c == '-'))
      return false;
  }
  return true;
}

UpdateSettings UpdateConfig() {
  UpdateSettings s;
  // An address in the configuration document wins over the one built in, and the endpoint table's
  // own entry is used when both are empty.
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

// Names the architecture the program was built for: a 32-bit x86 build reports "386" on a 64-bit
// system too.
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

// On an arm64 build "{arch}.json" becomes "arm64.json". Repeated placeholders are all filled in,
// and an address without any is returned unchanged.
std::string UpdateAddress(const std::string& endpoint) {
  std::string address = endpoint;
  ReplaceAll(address, "{os}", OsType());
  ReplaceAll(address, "{arch}", OsArch());
  return address;
}

bool IsStaticUpdateAddress(const std::string& endpoint) {
  // The query and fragment are cut off first, so "a.json?x=1" counts as static and
  // "check?f=a.json" does not. A bare ".json" has no more than five characters and does not count.
  const std::string path = endpoint.substr(0, endpoint.find_first_of("?#"));
  return path.size() > 5 && path.ends_with(".json");
}

namespace {

// A static host cannot take the POST; its answer file stands for the service's answer.
Result<std::string> FetchStaticAnswer(const std::string& address) {
  // This path sends no token, Referer or version. A status other than 200 is an error, so an error
  // page is not parsed as the answer.
  Result<engines::Response> got =
      engines::GetResponse(address, engines::Client::Fresh(kExchangeTimeoutMs));
  if (!got) return Error("无法连接更新服务器：" + got.err.message());
  if (got.value.status != 200)
    return Error("更新服务器回答了状态 " + std::to_string(got.value.status));
  return std::move(got.value.body);
}

// The service's answer; its own error texts rather than the request helpers', which
// carry the request and the whole body.
Result<std::string> PostCheck(const std::string& address, const std::string& body,
                              const UpdateSettings& settings) {
  engines::Client client = engines::Client::Fresh(kExchangeTimeoutMs);
  // The token is a credential: https or this machine only.
  if (!settings.token.empty()) {
    if (std::string why = engines::CredentialRefusal(address); !why.empty())
      return Error("更新检查没有发出：令牌只通过 https 发送（" + address + "）");
    // Has to follow the refusal above, which returns before any request is made. With an empty
    // token both this marking and the Authorization header are left out.
    client = client.WithCredential();
  }
  engines::Headers headers = {{"Referer", {settings.referer}}};
  if (!settings.token.empty()) headers["Authorization"] = {settings.token};
  Result<std::string> got =
      engines::PostContent(address, "application/json", body, client, headers);
  if (got) return got;
  const std::string& why = got.err.message();
  // "<status>\n..." is an answer other than 200; anything else never got one.
  const std::size_t digits = why.find_first_not_of("0123456789");
  // For "503\nbody" digits is 3 and the message names status 503. A text that starts with a letter
  // gives 0, and one without any non-digit gives npos; both are reported as a failed connection.
  if (digits != 0 && digits != std::string::npos && why[digits] == '\n')
    return Error("更新服务器回答了状态 " + why.substr(0, digits));
  return Error("无法连接更新服务器：" + why);
}

}  // namespace

// Can return a value and an error together: a member that is not text is stored as "" and the
// first such member sets the error. Callers have to decide whether a partly read answer will do.
// When the fetch or the parse fails there is just the error.
Result<std::optional<UpdateInfo>> GetSoftUpdateInfo(const std::string& endpoint) {
  const std::string address = UpdateAddress(endpoint);
  Result<std::string> body;
  if (IsStaticUpdateAddress(address)) {
    body = FetchStaticAnswer(address);
  } else {
    const UpdateSettings settings = UpdateConfig();
    const nlohmann::json request = {
        {"osArch", OsArch()}, {"osType", OsType()}, {"version", CurrentVersion()}};
    body = PostCheck(address, request.dump(), settings);
  }
  if (!body) {
    log::Line("update check failed:", Clip(body.err.message(), kLoggedAnswer));
    return body.err;
  }

  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception.
  nlohmann::json answer = nlohmann::json::parse(body.value, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    log::Line("update check failed: not a JSON object:", Clip(body.value, kLoggedAnswer));
    return Error("更新服务器的回答不是有效的 JSON");
  }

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
  if (!err)
    log::Line("updatedMsg is :",
              Clip(nlohmann::json(info).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                   kLoggedAnswer));
  return {std::optional<UpdateInfo>(std::move(info)), err};
}

namespace {

// The answer with a version that can be shown and compared, its readme bounded and
// isLatest added.
Result<UpdateInfo> Checked(Result<std::optional<UpdateInfo>> answer) {
  // Looks at the value before the error, so a partly read answer goes on with its blanks.
  // GetUpdateInfo accepts such an answer in this way, while CheckUpdate has already returned its
  // error.
  if (!answer.value) return answer.err ? answer.err : Error("更新服务器没有回答");
  UpdateInfo info = std::move(*answer.value);
  const std::string version = Member(info, "version");
  if (!IsVersionText(version)) {
    log::Line("update check failed: unusable version:", Clip(version, kLoggedAnswer));
    return Error("更新服务器的回答中没有可用的版本号");
  }
  if (info.contains("readme")) info["readme"] = Clip(info["readme"], kMaxReadme);
  // "false" means that a newer version exists. Equal versions, an older one on the server and any
  // other comparison result than "less" give "true".
  info["isLatest"] = config::CompareVersion(CurrentVersion(), version) == "less" ? "false" : "true";
  return info;
}

}  // namespace

Result<UpdateInfo> CheckUpdate(const std::string& endpoint) {
  Result<std::optional<UpdateInfo>> answer = GetSoftUpdateInfo(endpoint);
  // The notice speaks only for an answer read whole.
  if (answer.err) return answer.err;
  Result<UpdateInfo> checked = Checked(std::move(answer));
  if (!checked) return checked.err;
  // Reduced to three members, with a missing readme as "". GetUpdateInfo passes on whatever else
  // the server sent.
  return UpdateInfo{{"version", checked.value["version"]},
                    {"readme", Member(checked.value, "readme")},
                    {"isLatest", checked.value["isLatest"]}};
}

Error CheckUpdate(Shell& shell) {
  Result<UpdateInfo> result = CheckUpdate(UpdateConfig().endpoint);
  if (!result) return result.err;
  // Being up to date is a success without a box; a failed check returns its error and shows no box
  // either.
  if (result.value["isLatest"] != "false") return {};
  const std::string message = Format(kNoticeFormat, result.value["version"], CurrentVersion());
  shell.Dialog("通知", message);
  return {};
}

Result<UpdateInfo> GetUpdateInfo() { return Checked(GetSoftUpdateInfo(UpdateConfig().endpoint)); }

// Takes the last path segment without query or fragment: "a/setup.deb?x=/y" gives "setup.deb".
// Without a slash, npos + 1 wraps to 0 and the whole path is the name; a trailing slash leaves it
// empty and it is refused. Percent escapes are not decoded.
Result<std::string> InstallerFileName(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const std::string name = path.substr(path.rfind('/') + 1);
  auto refuse = [&](const char* why) {
    return Error("refused installer name \"" + name + "\": " + why);
  };
  if (name.empty() || name == "." || name == "..") return refuse("not a file name");
  for (unsigned char c : name) {
    if (c == '\\' || c == ':' || c == '/') return refuse("holds a path separator");
    if (c < 0x20 || c == 0x7f) return refuse("holds a control character");
  }
  if (name.front() == '.') return refuse("hidden name");
  return name;
}

// The publisher's name contributes no more than a known extension, matched without regard to case
// and written as listed: "Setup.EXE" becomes "vesk-update.exe" and "x.tar.gz" plain "vesk-update".
// Downloads of the same kind therefore share one path.
std::string SavedInstallerName(const std::string& publisherName) {
  static const char* const kKnown[] = {".deb", ".rpm", ".AppImage", ".exe", ".msi"};
  const std::size_t dot = publisherName.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : publisherName.substr(dot);
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : kKnown) {
    std::string k = known;
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == k) return std::string("vesk-update") + known;
  }
  return "vesk-update";
}

Result<std::string> DownloadsFolder() {
  const std::string config = config::ConfigFolder();
  if (config.empty()) return Error("no configuration folder");
  const fs::path folder = fs::path(config) / "downloads";
  std::error_code ec;
  // Does not follow links, so a link named "downloads" is refused below as not a folder. A missing
  // folder may also set ec, so not_found has to be tested before ec.
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (st.type() == fs::file_type::not_found) {
    if (!fs::create_directory(folder, ec) || ec) return Error(folder.string() + ": " + ec.message());
    // Creation leaves the mode to the process defaults; replacing it removes access for group and
    // others.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Error(folder.string() + ": " + ec.message());
  } else if (ec) {
    return Error(folder.string() + ": " + ec.message());
  } else if (st.type() != fs::file_type::directory) {
    return Error(folder.string() + ": not a folder");
  }
  return folder.string();
}

std::string ManifestAddress(const std::string& installerUrl) {
  // The minimum turns npos into the full length. "a/setup.deb?x=1" becomes
  // "a/setup.deb.manifest?x=1", which keeps the query at the end.
  const std::size_t end = std::min(installerUrl.find_first_of("?#"), installerUrl.size());
  return installerUrl.substr(0, end) + ".manifest" + installerUrl.substr(end);
}

Error CheckManifest(const std::string& manifest, const std::string& publisherName,
                    const std::string& sha256) {
  nlohmann::json m = nlohmann::json::parse(manifest, nullptr, false);
  // An absent member, or one that is not text, reads as "" and is then judged by the checks below.
  auto text = [&](const char* key) {
    return m.is_object() && m.contains(key) && m[key].is_string() ? m[key].get<std::string>()
                                                                  : std::string();
  };
  if (!m.is_object()) return Error("the installer's manifest is not a JSON object");
  if (text("name") != publisherName)
    return Error("the installer's manifest names another file: " + Clip(text("name"), 200));
  // The argument is the raw digest and the manifest holds it in hex, so the spelling has to match
  // what crypto::Hex writes, letter case included.
  if (text("sha256") != crypto::Hex(sha256))
    return Error("the installer's manifest holds another digest");
  const std::string version = text("version");
  if (!IsVersionText(version)) return Error("the installer's manifest holds no usable version");
  // A matching name and digest are not enough: an installer of the running version or an older one
  // is refused too.
  if (config::CompareVersion(CurrentVersion(), version) != "less")
    return Error("the installer is version " + version + ", not newer than the running " +
                 CurrentVersion());
  return {};
}

std::string DownloadSoft(Shell& shell, const std::string& url) {
  Result<std::string> name = InstallerFileName(url);
  if (!name) {
    log::Line("下载文件失败", name.err.message());
    return "";
  }
  Result<std::string> folder = DownloadsFolder();
  if (!folder) {
    log::Line("下载文件失败", folder.err.message());
    return "";
  }
  const std::string path = (fs::path(folder.value) / SavedInstallerName(name.value)).string();

  BlockingQueue<double> chan(5);
  Error err;
  std::string digest;
  // The transfer runs on its own thread while this one passes the fractions on to the page until
  // the queue yields nothing more.
  std::thread transfer([&] { err = DownloadExeFile(url, path, chan, &digest); });
  // The final 1 is held back until the file is complete and in place.
  while (std::optional<double> fraction = chan.Take()) {
    if (*fraction < 1.0) shell.Emit("downloadBar", nlohmann::json::array({*fraction}));
  }
  // The thread writes err and digest, so neither may be read before this join.
  transfer.join();
  if (err) return "";

  // Recorded before the final 1 is sent, so a page that asks for the installation as soon as it
  // sees the 1 finds the entry.
  Remember({path, url, digest, name.value});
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
  // Start gets the record made at download time, with its address, digest and publisher's file
  // name; the caller's path served just to find it.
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
    // Copied under the lock and called after its release, so a hook may set another hook without
    // blocking on g_hookMu. With none set nothing happens.
    hook = g_checkedHook;
  }
  if (hook) hook(path);
}

Error InstallSoft(const std::string& path) { return OpenInstallPage(path); }

}  // namespace vesk::services
