#pragma once
// The update service: the check, the start-up notice, the installer download with
// progress events and the verified installer start.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "backend/common/blocking_queue.h"
#include "backend/common/error.h"
#include "backend/common/shell.h"
#include "backend/config/version.h"

namespace vesk::services {

using UpdateInfo = std::map<std::string, std::string>;

// Asks the update server; shows the notice box through shell when newer. The error
// says why the check failed.
Error CheckUpdate(Shell& shell);
// The server's answer as texts, with "isLatest" ("true" or "false") added; the error
// says why the check failed (no answer, a status, not an answer, no usable version).
Result<UpdateInfo> GetUpdateInfo();
// Downloads into the downloads folder, emitting "downloadBar" through shell; the
// saved path or "".
std::string DownloadSoft(Shell& shell, const std::string& url);
// Starts the downloaded installer without waiting; the error when it was refused
// (not downloaded here, changed, not signed by the publisher) or did not start.
Error InstallSoft(const std::string& path);

// The settings of the update service. Build settings (VESK_UPDATE_* cache variables);
// the token and the publisher key can be overridden by the environment variables of
// the same name, the endpoint's origin by VESK_ENDPOINT_UPDATE and the whole endpoint
// by the document's meta.updateUrl.
struct UpdateSettings {
  std::string endpoint;   // where the check goes
  std::string token;      // the "Authorization" value
  std::string referer;    // the "Referer" value
  std::string publisher;  // who must have signed an installer
  // The publisher's Ed25519 public key: Base64 of the 32 raw bytes, or PEM.
  std::string publisherKey;
};
UpdateSettings UpdateConfig();

// Longest version text taken from an answer, and longest readme kept.
inline constexpr std::size_t kMaxVersionText = 64;
inline constexpr std::size_t kMaxReadme = 16 * 1024;
// Dotted numbers with an optional "-suffix", at most kMaxVersionText long.
bool IsVersionText(const std::string& version);

// "windows" or "linux", and "amd64" or "arm64": what the update request states.
const char* OsType();
const char* OsArch();

// The check address with "{os}" and "{arch}" filled in.
std::string UpdateAddress(const std::string& endpoint);
// An address ending in ".json" is a file on a static host, fetched with GET; any
// other is the update service, which takes a POST.
bool IsStaticUpdateAddress(const std::string& endpoint);

// The exchange. The answer is absent when the request failed or the body is not a
// JSON object; a member that is not a string reads as "" and sets the error. The
// token goes only over https or to this machine.
Result<std::optional<UpdateInfo>> GetSoftUpdateInfo(const std::string& endpoint);
// version, readme and isLatest ("true"/"false"); the error says why there is none
// (the exchange failed, or the answer holds no usable version).
Result<UpdateInfo> CheckUpdate(const std::string& endpoint);

// Installers larger than this are refused.
inline constexpr std::int64_t kMaxInstallerBytes = std::int64_t{1} << 30;

// The publisher's name of the installer: the address's path after its last "/", or
// an error when it is not a plain file name.
Result<std::string> InstallerFileName(const std::string& url);
// The name the download is saved under: ours, keeping only a known installer
// extension of the publisher's name (the desktop opens a package by it).
std::string SavedInstallerName(const std::string& publisherName);
// Where installers are saved: "downloads" in the configuration folder, made private
// when missing; refused when it is a link or not a folder.
Result<std::string> DownloadsFolder();

// The signed manifest beside an installer (address + ".manifest", its Ed25519
// signature at address + ".manifest.sig"): a JSON object naming the installer
// ("name"), its version ("version") and the SHA-256 of its bytes in hex ("sha256").
// The error when it does not describe this file (name, digest) or its version is
// not newer than the running one.
std::string ManifestAddress(const std::string& installerUrl);
Error CheckManifest(const std::string& manifest, const std::string& publisherName,
                    const std::string& sha256);
inline constexpr std::size_t kMaxManifestBytes = 4096;

// Fetches url into path. Fails on any status but 200, on a broken-off or oversized
// body, or when the file cannot be written; path is then left as it was. Progress
// goes to chan, which is closed on every way out. sha256 receives the body's digest.
Error DownloadExeFile(const std::string& url, const std::string& path, BlockingQueue<double>& chan,
                      std::string* sha256 = nullptr);

// Verifies and starts an installer that DownloadSoft saved in this process.
Error OpenInstallPage(const std::string& path);

// A source of bytes: the count read, 0 at the end, and the error of the read.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// Wraps a body and puts the received fraction on Chan once per whole percent, and
// a final 1, after which Chan is closed. A Total of 0 or less reports nothing.
class ProgressBar : public Reader {
 public:
  ProgressBar(Reader& source, std::int64_t total, BlockingQueue<double>& chan)
      : source_(source), Total(total), Chan(chan) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override;
  // The fraction received, truncated to four decimals.
  double Bar() const;

 private:
  Reader& source_;

 public:
  const std::int64_t Total;
  std::int64_t Current = 0;
  BlockingQueue<double>& Chan;

 private:
  std::int64_t lastBar = 0;
  bool ended_ = false;
};

}  // namespace vesk::services
