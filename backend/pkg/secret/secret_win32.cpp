// Windows: values sealed with DPAPI for the current user.
#include <windows.h>
// After windows.h: they need its types.
#include <dpapi.h>
#include <wincrypt.h>

#include <cstring>
#include <string>

#include "backend/pkg/secret/secret.h"

namespace vesk::secret {
namespace {

std::string Base64(const BYTE* data, DWORD size) {
  DWORD len = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // With no buffer the call reports the size including the terminating NUL; the second call
  // reports it without. The resize and the loop below leave just the base64 text.
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &len)) return {};
  std::string out(len, '\0');
  if (!CryptBinaryToStringA(data, size, flags, out.data(), &len)) return {};
  out.resize(len);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// Asks for the decoded size first, then decodes into a buffer of that size. Malformed text gives
// false, which Unprotect reports as a damaged value.
bool Unbase64(const std::string& in, std::string& out) {
  DWORD len = 0;
  if (!CryptStringToBinaryA(in.c_str(), static_cast<DWORD>(in.size()), CRYPT_STRING_BASE64, nullptr,
                            &len, nullptr, nullptr))
    return false;
  out.assign(len, '\0');
  return CryptStringToBinaryA(in.c_str(), static_cast<DWORD>(in.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &len, nullptr, nullptr) != 0;
}

std::string LastError(const char* what) {
  // Reads the thread's last error code, so this has to be called directly after the function that
  // failed.
  return std::string(what) + " failed: error " + std::to_string(GetLastError());
}

// The place is DPAPI's extra entropy: a value opens only for the place it was sealed for.
DATA_BLOB Entropy(const std::string& place) {
  // The blob borrows the string's memory, so the string must outlive it. That is why callers keep
  // the salt in a named local. The cast only fits the API's type, as DPAPI reads this input
  // without changing it.
  return DATA_BLOB{static_cast<DWORD>(place.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(place.data()))};
}

class DpapiProtector : public Protector {
 public:
  Result<std::string> Protect(const std::string& plain, const std::string& place) override {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    const std::string salt = "vesk credential:" + place;
    DATA_BLOB entropy = Entropy(salt);
    DATA_BLOB out{};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail where it would otherwise need to show a
    // prompt.
    if (!CryptProtectData(&in, L"Vesk", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
      return Error(LastError("CryptProtectData"));
    std::string encoded = Base64(out.pbData, out.cbData);
    // DPAPI allocates the output and the caller frees it with LocalFree. Doing so before the check
    // below covers the failure path too.
    LocalFree(out.pbData);
    if (encoded.empty()) return Error("encoding the sealed value failed");
    // There is no key id here, unlike on Linux, because DPAPI manages its own keys.
    return std::string(kMarker) + kPlaced + encoded;
  }

  Result<std::string> Unprotect(const std::string& sealed, const std::string& place) override {
    if (!IsSealed(sealed)) return Error("value is not sealed");
    std::string body = sealed.substr(std::strlen(kMarker));
    const bool placed = body.compare(0, std::strlen(kPlaced), kPlaced) == 0;
    if (placed) body.erase(0, std::strlen(kPlaced));
    std::string raw;
    if (!Unbase64(body, raw)) return Error("sealed value is damaged");
    DATA_BLOB in{static_cast<DWORD>(raw.size()), reinterpret_cast<BYTE*>(raw.data())};
    const std::string salt = "vesk credential:" + place;
    DATA_BLOB entropy = Entropy(salt);
    DATA_BLOB out{};
    // DPAPI needs the same entropy that was used for sealing. Values without the version were
    // sealed with none, so passing the place for them would make them fail.
    if (!CryptUnprotectData(&in, nullptr, placed ? &entropy : nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out))
      return Error(LastError("CryptUnprotectData"));
    std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
    // The plain text is copied out first, then DPAPI's buffer is wiped so that the credential does
    // not linger in freed memory.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
  }
};

}  // namespace

std::unique_ptr<Protector> NewNative() { return std::make_unique<DpapiProtector>(); }

}  // namespace vesk::secret
