// Linux: a random 256-bit data key kept in the Secret Service (falling back to a
// key file readable by the user only); values sealed with AES-256-GCM.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "backend/common/log.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/pkg/secret/secret.h"

namespace vesk::secret {
namespace {

constexpr std::size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.vesk.Translator.SettingsKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string B64Encode(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> B64Decode(const std::string& in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(3 * in.size() / 4 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  if (!in.empty() && in[in.size() - 1] == '=') --len;
  if (in.size() > 1 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::string KeyFilePath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = xdg && *xdg ? std::filesystem::path(xdg)
                                           : std::filesystem::path(home ? home : ".") / ".local/share";
  return (base / "vesk-translator" / "settings.key").string();
}

std::optional<std::string> KeyFromSecretService(bool create) {
  // Without a session bus the call would try to start one; go to the key file instead.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return std::nullopt;
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(Schema(), nullptr, &error, "purpose", "settings", nullptr);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  if (stored) {
    auto key = B64Decode(stored);
    secret_password_free(stored);
    if (key && key->size() == kKeyLen) return key;
    return std::nullopt;
  }
  if (!create) return std::nullopt;
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyLen) != 1) return std::nullopt;
  std::string encoded = B64Encode(key);
  gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT,
                                           "Vesk翻译 settings key", encoded.c_str(), nullptr,
                                           &error, "purpose", "settings", nullptr);
  if (error) g_error_free(error);
  if (!ok) return std::nullopt;
  return key;
}

std::optional<std::string> KeyFromFile(bool create) {
  std::string path = KeyFilePath();
  auto bytes = ospath::ReadFile(path, 4096);
  if (bytes) {
    auto key = B64Decode(bytes.value);
    if (key && key->size() == kKeyLen) return key;
    return std::nullopt;
  }
  if (!create) return std::nullopt;
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyLen) != 1) return std::nullopt;
  if (ospath::WriteFileAtomic(path, B64Encode(key))) return std::nullopt;
  return key;
}

class LinuxProtector : public Protector {
 public:
  Result<std::string> Protect(const std::string& plain) override {
    auto key = Key(true);
    if (!key) return Error("no key for protecting credentials");
    unsigned char nonce[kNonceLen];
    if (RAND_bytes(nonce, kNonceLen) != 1) return Error("random source failed");
    std::string out(reinterpret_cast<char*>(nonce), kNonceLen);
    out.resize(kNonceLen + plain.size() + kTagLen);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    bool ok = ctx &&
              EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[kNonceLen]), &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[kNonceLen + total]), &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen,
                                   &out[kNonceLen + static_cast<std::size_t>(total)]) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return Error("sealing failed");
    return std::string(kMarker) + B64Encode(out);
  }

  Result<std::string> Unprotect(const std::string& sealed) override {
    if (!IsSealed(sealed)) return Error("value is not sealed");
    auto raw = B64Decode(sealed.substr(std::strlen(kMarker)));
    if (!raw || raw->size() < kNonceLen + kTagLen) return Error("sealed value is damaged");
    auto key = Key(false);
    if (!key) return Error("the key that sealed this value is not available");
    std::size_t clen = raw->size() - kNonceLen - kTagLen;
    std::string plain(clen, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(raw->data());
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()), bytes) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                bytes + kNonceLen, static_cast<int>(clen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, bytes + kNonceLen + clen) == 1;
    int fin = 0;
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return Error("sealed value does not match its key");
    return plain;
  }

 private:
  std::optional<std::string> Key(bool create) {
    std::lock_guard lock(mu_);
    if (key_) return key_;
    key_ = KeyFromSecretService(false);
    if (!key_) key_ = KeyFromFile(false);
    if (!key_ && create) {
      key_ = KeyFromSecretService(true);
      if (!key_) {
        log::Line("credential key:", "Secret Service unavailable, using key file", KeyFilePath());
        key_ = KeyFromFile(true);
      }
    }
    return key_;
  }

  std::mutex mu_;
  std::optional<std::string> key_;
};

}  // namespace

Protector& Platform() {
  static LinuxProtector p;
  return p;
}

}  // namespace vesk::secret
