#pragma once
// The platform side of the installer start: the signature check and the launch.
// update_linux.cpp implements it with detached Ed25519 signatures; the Windows
// implementation checks the Authenticode signer.
#include <cstdio>
#include <string>

#include "backend/common/error.h"
#include "backend/services/update.h"

namespace vesk::services {

// An installer this process downloaded.
struct InstallerFile {
  std::string path;    // absolute, inside the configuration folder
  std::string url;     // where it came from
  std::string sha256;  // digest of the bytes received (32 raw bytes)
};

class InstallerPlatform {
 public:
  virtual ~InstallerPlatform() = default;
  // Succeeds only when the file still holds the bytes received (sha256) and they
  // carry the signature of settings.publisher (key settings.publisherKey).
  virtual Error Verify(const InstallerFile& file, const UpdateSettings& settings) = 0;
  // Starts the verified file without waiting for it.
  virtual Error Launch(const std::string& path) = 0;
};

// The platform's implementation.
InstallerPlatform& PlatformInstaller();

// SHA-256 of bytes, 32 raw bytes.
std::string Sha256(const char* data, std::size_t size);

// A new, empty file in folder, readable and writable by the user only, open for
// writing; its path goes to *path. The caller closes it.
Result<std::FILE*> CreatePrivateFile(const std::string& folder, std::string* path);

}  // namespace vesk::services
