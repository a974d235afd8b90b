#pragma once
// Downloaded installers on Windows: the Authenticode signature embedded in an
// executable (whether the system trusts it, and who signed it) and the start of
// a checked installer. Windows only.
#include <string>

#include "backend/common/error.h"

namespace vesk::installer {

// The signer's name (the simple display name of the signing certificate) of a
// file whose embedded signature the system's policy trusts, or an error that
// says why not. file: a handle already open on path (a HANDLE), so that the
// bytes checked are the bytes the caller holds; null lets the check open path.
Result<std::string> TrustedSigner(const std::string& path, void* file = nullptr);

// Succeeds only when the file carries a trusted signature whose signer's name is
// publisher, compared exactly.
Error CheckPublisher(const std::string& path, const std::string& publisher, void* file = nullptr);

// Starts the executable at path with the given command-line arguments, its
// standard output and error joined to this process's, and does not wait for it.
// An installer that asks for elevation is started through the shell, which shows
// the consent prompt.
Error StartDetached(const std::string& path, const std::string& arguments = "");

}  // namespace vesk::installer
