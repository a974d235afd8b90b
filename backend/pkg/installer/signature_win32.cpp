// WinVerifyTrust with the generic Authenticode policy: the embedded signature,
// its digest over the file and the certificate chain up to a trusted root; then
// the signer's name from the provider's state.
#include <windows.h>
// After windows.h: these need its types.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

#include "backend/common/wide_win32.h"
#include "backend/pkg/installer/installer.h"

namespace vesk::installer {
namespace {

std::string Hex(LONG status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(status));
  return buf;
}

std::string Why(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return "not signed";
    case TRUST_E_BAD_DIGEST:
      return "the signature does not match the file's contents";
    case CERT_E_REVOKED:
      return "the signing certificate has been revoked";
    case CERT_E_EXPIRED:
      return "the signing certificate has expired";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_EXPLICIT_DISTRUST:
    case TRUST_E_SUBJECT_NOT_TRUSTED:
      return "the signer is not trusted (" + Hex(status) + ")";
    default:
      return "signature check failed: " + win32::ErrorText(static_cast<DWORD>(status)) + " (" +
             Hex(status) + ")";
  }
}

Result<std::string> SignerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (!cert || !cert->pCert) return Error("no signing certificate");
  const DWORD units =
      CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  // The count includes the terminating NUL; 1 means an empty name.
  if (units <= 1) return Error("the signing certificate names nobody");
  std::wstring name(units, L'\0');
  CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), units);
  name.resize(units - 1);
  return win32::Utf8(name);
}

}  // namespace

Result<std::string> TrustedSigner(const std::string& path, void* file) {
  const std::wstring wide = win32::Wide(path);
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = wide.c_str();
  info.hFile = static_cast<HANDLE>(file);

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // A revoked publisher certificate must stop the installer; the root itself is
  // vouched for by the system's store.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // No window: the check must never ask the user anything.
  const HWND noUi = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG status = WinVerifyTrust(noUi, &policy, &data);
  Result<std::string> out = status == ERROR_SUCCESS ? SignerName(data.hWVTStateData)
                                                    : Result<std::string>(Error(Why(status)));
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noUi, &policy, &data);
  if (!out) return Error(path + ": " + out.err.message());
  return out;
}

Error CheckPublisher(const std::string& path, const std::string& publisher, void* file) {
  if (publisher.empty()) return Error(path + ": no installer publisher is configured");
  Result<std::string> signer = TrustedSigner(path, file);
  if (!signer) return signer.err;
  if (signer.value != publisher)
    return Error(path + ": signed by \"" + signer.value + "\", not by \"" + publisher + "\"");
  return {};
}

}  // namespace vesk::installer
