#pragma once
// The platform side of the installer start: the signature check and the launch.
// update_linux.cpp implements it with detached Ed25519 signatures; the Windows
// implementation checks the Authenticode signer.
#include <cstdio>
#include <functional>
#include <string>

#include "backend/common/error.h"
#include "backend/services/update/update.h"

namespace vesk::services {

// An installer this process downloaded.
struct InstallerFile {
  std::string path;    // absolute, inside the configuration folder
  std::string url;     // where it came from
  std::string sha256;  // digest of the bytes received (32 raw bytes)
  std::string name;    // the publisher's file name (the address's last segment)
};

class InstallerPlatform {
 public:
  virtual ~InstallerPlatform() = default;
  // Starts the file without waiting for it, only when it still holds the bytes
  // received (sha256), they carry the signature of settings.publisher (key
  // settings.publisherKey) and their signed version is newer than the running one. The check and the start use one open file, so nothing
  // can be put in its place between them.
  virtual Error Start(const InstallerFile& file, const UpdateSettings& settings) = 0;
};

// The platform's implementation.
InstallerPlatform& PlatformInstaller();

// For tests: called with the path after the check and before the start.
void SetCheckedHookForTesting(std::function<void(const std::string& path)> hook);
void RunCheckedHook(const std::string& path);

// SHA-256 of bytes, 32 raw bytes.
std::string Sha256(const char* data, std::size_t size);

// A new, empty file in folder, readable and writable by the user only, open for
// writing; its path goes to *path. The caller closes it.
Result<std::FILE*> CreatePrivateFile(const std::string& folder, std::string* path);

}  // namespace vesk::services
