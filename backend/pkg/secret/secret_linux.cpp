// Linux: a random 256-bit data key kept in the Secret Service (falling back to a
// key file readable by the user only); values sealed with AES-256-GCM.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/log.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/pkg/secret/secret.h"

namespace vesk::secret {
namespace {

// Raw sealed bytes are the nonce, then the ciphertext (as long as the plain text), then the tag. A
// 5-byte value makes 12 + 5 + 16 = 33 raw bytes, which is 44 characters in base64.
constexpr std::size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

// Keys are stored with their id, so storing a new key never replaces an older one.
const SecretSchema* Schema() {
  // SECRET_SCHEMA_NONE makes libsecret match the schema name as well as the attributes, so
  // changing the name would hide keys already stored. The entry with a null name ends the
  // attribute list.
  static const SecretSchema schema = {"org.vesk.Translator.SettingsKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct Key {
  std::string id;     // names the key in each sealed value; says nothing about the key
  std::string bytes;  // kKeyLen
};

std::string B64Encode(const std::string& in) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. A 32-byte key needs 4 *
  // 11 + 1 = 45 bytes, and the resize below keeps the 44 that count.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives nullopt for a length that is not a multiple of 4 or for characters outside the alphabet.
// Callers check the decoded length themselves.
std::optional<std::string> B64Decode(const std::string& in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(3 * in.size() / 4 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 32-byte key is 44 characters ending in
  // one '=', so n is 33 and one byte has to come off.
  if (!in.empty() && in[in.size() - 1] == '=') --len;
  if (in.size() > 1 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::string KeyFilePath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME counts as unset. With no HOME either, the path is relative to the
  // current directory.
  std::filesystem::path base = xdg && *xdg
                                   ? std::filesystem::path(xdg)
                                   : std::filesystem::path(home ? home : ".") / ".local/share";
  return (base / "vesk-translator" / "settings.key").string();
}

// Hashes the key behind a fixed prefix and keeps 8 digest bytes as 16 hex digits. The same key
// gets the same id wherever it is stored, which lets Read drop duplicates and Unprotect pick the
// right key. Changing the prefix or the length would leave existing placed values without a
// matching key.
std::string KeyId(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const std::string input = "vesk settings key id:" + key;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::optional<Key> MakeKey(const std::string& encoded) {
  auto bytes = B64Decode(encoded);
  // A wrong length is refused here, because Crypt hands the bytes to AES-256 without checking
  // them.
  if (!bytes || bytes->size() != kKeyLen) return std::nullopt;
  // Braced initializers run left to right, so the id is computed before the bytes are moved away.
  return Key{KeyId(*bytes), std::move(*bytes)};
}

bool HaveBus() {
  // Without a session bus the call would try to start one; the key file serves instead.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

// Every key the Secret Service holds for us (the first one stored had no id).
std::vector<Key> SecretServiceKeys() {
  std::vector<Key> keys;
  if (!HaveBus()) return keys;
  GError* error = nullptr;
  // The search names only the purpose, so it also finds the item that has no id. SECRET_SEARCH_ALL
  // is needed to get more than one match, and SECRET_SEARCH_UNLOCK asks for locked items to be
  // opened first.
  GList* items = secret_password_search_sync(
      Schema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error, "purpose", "settings", nullptr);
  // A failed search gives an empty list, the same as a search that matches nothing.
  if (error != nullptr) {
    g_error_free(error);
    return keys;
  }
  for (GList* l = items; l != nullptr; l = l->next) {
    SecretValue* value =
        secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(l->data), nullptr, nullptr);
    if (value == nullptr) continue;
    // The text belongs to value, so MakeKey has to copy out of it before the unref below. Items
    // that are not text or do not decode to a key are skipped.
    if (const gchar* text = secret_value_get_text(value)) {
      if (auto key = MakeKey(text)) keys.push_back(std::move(*key));
    }
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return keys;
}

// False makes SealingKey fall back to the key file.
bool StoreInSecretService(const Key& key) {
  if (!HaveBus()) return false;
  GError* error = nullptr;
  const std::string encoded = B64Encode(key.bytes);
  const gboolean ok = secret_password_store_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, "Vesk翻译 settings key", encoded.c_str(), nullptr,
      &error, "purpose", "settings", "id", key.id.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return ok != 0;
}

// The key file holds one key per line; new keys are added, never put in place of one.
enum class FileState { kAbsent, kRead, kUnreadable };

// Appends the keys it finds and, if content is given, hands back the raw text for AddToFile to
// extend. Neither is touched unless the result is kRead.
FileState FileKeys(std::vector<Key>& keys, std::string* content) {
  const std::string path = KeyFilePath();
  struct stat st {};
  // Only ENOENT counts as absent, which permits making a new file. Other failures are kUnreadable,
  // and so is a symbolic link, since lstat does not follow it and the S_ISREG test refuses it.
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? FileState::kAbsent : FileState::kUnreadable;
  if (!S_ISREG(st.st_mode)) return FileState::kUnreadable;
  auto bytes = ospath::ReadFile(path, 64 * 1024);
  if (!bytes) return FileState::kUnreadable;
  if (content != nullptr) *content = bytes.value;
  std::size_t start = 0;
  while (start < bytes.value.size()) {
    std::size_t end = bytes.value.find('\n', start);
    if (end == std::string::npos) end = bytes.value.size();
    // Blank or malformed lines fail in MakeKey and are skipped. A last line without a newline is
    // still read.
    if (auto key = MakeKey(bytes.value.substr(start, end - start))) keys.push_back(std::move(*key));
    start = end + 1;
  }
  return FileState::kRead;
}

// The write replaces the whole file, so the old text is read first and extended. Working on the
// raw text also keeps lines that did not parse as keys.
bool AddToFile(const Key& key) {
  std::vector<Key> existing;
  std::string content;
  if (FileKeys(existing, &content) == FileState::kUnreadable) return false;
  const std::string path = KeyFilePath();
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  // Without this newline the old last key and the new one would share an 88-character line, which
  // does not decode to 32 bytes, and both would be lost.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += B64Encode(key.bytes) + "\n";
  // WriteFileAtomic's result tests true on failure, hence the negation.
  return !ospath::WriteFileAtomic(path, content);
}

// Runs AES-256-GCM in either direction. The output has room for size bytes and tag for kTagLen;
// tag is written when sealing and read when opening. The aad is authenticated but not stored, so
// opening needs the same text again.
bool Crypt(bool seal, const Key& key, const unsigned char* nonce, const std::string& aad,
           const unsigned char* in, std::size_t size, unsigned char* out, unsigned char* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  const auto* k = reinterpret_cast<const unsigned char*>(key.bytes.data());
  int len = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce, seal ? 1 : 0) == 1;
  // A null output buffer tells OpenSSL that the input is additional data. The step is skipped for
  // an empty aad, as with values sealed without a place.
  if (ok && !aad.empty())
    ok = EVP_CipherUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(size)) == 1;
  // The expected tag has to be set before the final call, which does the comparison. When sealing,
  // the tag exists only after that call, so it is fetched below.
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1;
  int fin = 0;
  // When opening, this is where a wrong key, another place or altered bytes show up. By then out
  // already holds unverified text, which the caller must drop on failure.
  ok = ok && EVP_CipherFinal_ex(ctx, out + len, &fin) == 1;
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Needs at least kNonceLen + kTagLen bytes in raw, or clen would wrap around; Unprotect checks
// this first. Exactly 28 bytes is valid and opens to an empty string.
std::optional<std::string> Open(const Key& key, const std::string& raw, const std::string& aad) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t clen = raw.size() - kNonceLen - kTagLen;
  std::string plain(clen, '\0');
  unsigned char tag[kTagLen];
  std::memcpy(tag, bytes + kNonceLen + clen, kTagLen);
  if (!Crypt(false, key, bytes, aad, bytes + kNonceLen, clen,
             reinterpret_cast<unsigned char*>(plain.data()), tag))
    return std::nullopt;
  return plain;
}

class LinuxProtector : public Protector {
 public:
  Result<std::string> Protect(const std::string& plain, const std::string& place) override {
    auto key = SealingKey();
    if (!key) return Error("no key for protecting credentials");
    unsigned char nonce[kNonceLen];
    // Each sealing needs a fresh nonce: repeating one under the same key would break GCM's secrecy
    // and its authentication.
    if (RAND_bytes(nonce, kNonceLen) != 1) return Error("random source failed");
    std::string raw(reinterpret_cast<char*>(nonce), kNonceLen);
    raw.resize(kNonceLen + plain.size() + kTagLen);
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (!Crypt(true, *key, nonce, Aad(place), reinterpret_cast<const unsigned char*>(plain.data()),
               plain.size(), out + kNonceLen, out + kNonceLen + plain.size()))
      return Error("sealing failed");
    // The result reads marker, "v2:", key id, ":", base64. The id is hex digits, so the first
    // colon after the version ends it.
    return std::string(kMarker) + kPlaced + key->id + ":" + B64Encode(raw);
  }

  Result<std::string> Unprotect(const std::string& sealed, const std::string& place) override {
    if (!IsSealed(sealed)) return Error("value is not sealed");
    std::string body = sealed.substr(std::strlen(kMarker));
    std::string id;
    const bool placed = body.compare(0, std::strlen(kPlaced), kPlaced) == 0;
    if (placed) {
      body.erase(0, std::strlen(kPlaced));
      const std::size_t colon = body.find(':');
      if (colon == std::string::npos) return Error("sealed value is damaged");
      id = body.substr(0, colon);
      body.erase(0, colon + 1);
    }
    auto raw = B64Decode(body);
    if (!raw || raw->size() < kNonceLen + kTagLen) return Error("sealed value is damaged");
    const std::string aad = placed ? Aad(place) : std::string();
    // A key may have been out of reach when the list was read: read it again once.
    for (bool reread : {false, true}) {
      bool found = false;
      for (const Key& key : Keys(reread)) {
        // A value without a place names no key, so each known key is tried in turn; the GCM tag
        // tells which one fits.
        if (placed && key.id != id) continue;
        found = true;
        if (auto plain = Open(key, *raw, aad)) return std::move(*plain);
      }
      // A candidate was tried and failed, so loading the list again is not attempted.
      if (found) break;
    }
    return Error("sealed value does not open with any known key here");
  }

 private:
  static std::string Aad(const std::string& place) { return "vesk credential:" + place; }

  // Returns a copy, so decryption runs without the lock and a reload cannot disturb the caller's
  // loop.
  std::vector<Key> Keys(bool reread) {
    std::lock_guard lock(mu_);
    if (reread || !read_) Read();
    return keys_;
  }

  // Call with mu_ held. Secret Service keys come first, so SealingKey prefers them to keys from
  // the file. A key found in both places is kept once, by its id.
  void Read() {
    keys_ = SecretServiceKeys();
    std::vector<Key> file;
    fileState_ = FileKeys(file, nullptr);
    for (auto& k : file) {
      bool known = false;
      for (const auto& have : keys_) known = known || have.id == k.id;
      if (!known) keys_.push_back(std::move(k));
    }
    read_ = true;
  }

  // The first known key; a new one only when no key is known and none can be lost
  // by making one (an unreadable key file is left alone).
  std::optional<Key> SealingKey() {
    std::lock_guard lock(mu_);
    // An empty list is never taken as final: the stores are read again, as a key may have become
    // reachable since.
    if (!read_ || keys_.empty()) Read();
    if (!keys_.empty()) return keys_.front();
    if (fileState_ == FileState::kUnreadable) return std::nullopt;
    std::string bytes(kKeyLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), kKeyLen) != 1)
      return std::nullopt;
    Key key{KeyId(bytes), std::move(bytes)};
    if (!StoreInSecretService(key)) {
      log::Line("credential key:", "Secret Service unavailable, using key file", KeyFilePath());
      if (!AddToFile(key)) return std::nullopt;
    }
    // The key is used only once it has been stored. Sealing with an unstored key would make values
    // that no later process could open.
    keys_.push_back(key);
    return key;
  }

  // Guards the three members below; Read and SealingKey depend on it.
  std::mutex mu_;
  bool read_ = false;
  FileState fileState_ = FileState::kAbsent;
  std::vector<Key> keys_;
};

}  // namespace

std::unique_ptr<Protector> NewNative() { return std::make_unique<LinuxProtector>(); }

}  // namespace vesk::secret
