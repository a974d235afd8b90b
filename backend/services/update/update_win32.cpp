// Installers on Windows: the file must still hold the bytes received and carry an
// Authenticode signature by the installer publisher that the system trusts; it is
// held open against writers and renames from the digest until it has started.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <random>
#include <vector>

#include "backend/common/wide_win32.h"
#include "backend/pkg/installer/installer.h"
#include "backend/services/update/update_installer.h"

namespace vesk::services {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

std::string LastError(const std::string& what) {
  return what + ": " + win32::ErrorText(GetLastError());
}

// The digest of the whole file behind an open handle.
Result<std::string> Digest(HANDLE file, const std::string& path) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return Error(LastError(path));
  if (size.QuadPart > kMaxInstallerBytes) return Error(path + ": too large");
  if (size.QuadPart == 0) return Sha256("", 0);
  Handle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return Error(LastError(path));
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) return Error(LastError(path));
  std::string digest =
      Sha256(static_cast<const char*>(view), static_cast<std::size_t>(size.QuadPart));
  UnmapViewOfFile(view);
  return digest;
}

// The product version in the setup program's version resource, which Authenticode
// signs with the rest of the file: "1.2.3.4".
Result<std::string> ProductVersion(const std::string& path) {
  const std::wstring wide = win32::Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return Error(path + ": the installer carries no version");
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return Error(LastError(path));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof *fixed)
    return Error(path + ": the installer carries no version");
  return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwProductVersionLS));
}

class Win32Installer : public InstallerPlatform {
 public:
  Error Start(const InstallerFile& file, const UpdateSettings& settings) override {
    // Readers may share the file, writers and renames may not, and a link is not
    // followed. The handle stays open until the installer has started, so the
    // file started is the file checked.
    Handle handle(CreateFileW(win32::Wide(file.path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return Error(LastError(file.path));
    if (GetFileType(handle.get()) != FILE_TYPE_DISK)
      return Error(file.path + ": not a regular file");
    Result<std::string> digest = Digest(handle.get(), file.path);
    if (!digest) return digest.err;
    if (digest.value != file.sha256) return Error(file.path + ": changed since it was downloaded");
    if (Error err = installer::CheckPublisher(file.path, settings.publisher, handle.get()))
      return err;
    // The signed version must be newer: an older setup the publisher once signed is
    // not the update.
    Result<std::string> version = ProductVersion(file.path);
    if (!version) return version.err;
    if (config::CompareVersion(config::RunningVersion(), version.value) != "less")
      return Error(file.path + ": the installer is version " + version.value +
                   ", not newer than the running " + config::RunningVersion());
    RunCheckedHook(file.path);
    // The setup program installs silently over the running program (which it
    // renames aside); the new version starts next time.
    return installer::StartDetached(file.path, "/S");
  }
};

}  // namespace

InstallerPlatform& PlatformInstaller() {
  static Win32Installer installer;
  return installer;
}

Result<std::FILE*> CreatePrivateFile(const std::string& folder, std::string* path) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = folder + "\\.vesk-download-" + suffix;
    // A new file only; the profile folder's permissions keep it the user's own.
    HANDLE h = CreateFileW(win32::Wide(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return Error(LastError(candidate));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileW(win32::Wide(candidate).c_str());
      return Error(candidate + ": cannot open");
    }
    std::FILE* out = _fdopen(fd, "wb");
    if (!out) {
      _close(fd);
      DeleteFileW(win32::Wide(candidate).c_str());
      return Error(candidate + ": cannot open");
    }
    *path = candidate;
    return out;
  }
  return Error(folder + ": no free file name");
}

const char* OsType() { return "windows"; }

}  // namespace vesk::services
