// MinGW's headers lack the BCRYPT_*_ALG_HANDLE shortcuts, so providers are opened
// once and kept for the life of the process (they are safe to share between threads).
#include <windows.h>
// clang-format off
#include <bcrypt.h>
// clang-format on

#include "backend/crypto/crypto.h"

namespace vesk::crypto {
namespace {

// A negative status means failure. The null returned then makes Begin fail, so the error surfaces
// as an empty digest.
BCRYPT_ALG_HANDLE Open(const wchar_t* algorithm, ULONG flags) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, flags) < 0) return nullptr;
  return h;
}

enum class Alg { kMd5, kSha256, kHmacSha256 };

// The first call opens all three providers, whichever one is asked for, and C++ makes that
// initialisation thread-safe. A provider that failed to open stays null for the life of the
// process. HMAC needs its own handle because the flag is given at opening.
BCRYPT_ALG_HANDLE Provider(Alg alg) {
  static BCRYPT_ALG_HANDLE md5 = Open(BCRYPT_MD5_ALGORITHM, 0);
  static BCRYPT_ALG_HANDLE sha256 = Open(BCRYPT_SHA256_ALGORITHM, 0);
  static BCRYPT_ALG_HANDLE hmacSha256 = Open(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  switch (alg) {
    case Alg::kMd5:
      return md5;
    case Alg::kSha256:
      return sha256;
    case Alg::kHmacSha256:
      return hmacSha256;
  }
  return nullptr;
}

// Passing no object buffer lets BCrypt allocate the hash object itself. Plain digests pass an
// empty key. The caller owns the handle and must end it with Finish or BCryptDestroyHash.
BCRYPT_HASH_HANDLE Begin(BCRYPT_ALG_HANDLE alg, std::string_view key) {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (alg == nullptr ||
      BCryptCreateHash(alg, &h, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                       static_cast<ULONG>(key.size()), 0) < 0)
    return nullptr;
  return h;
}

bool Feed(BCRYPT_HASH_HANDLE h, const void* data, std::size_t size) {
  // BCryptHashData takes a ULONG length; feed large inputs in pieces.
  const auto* p = static_cast<const unsigned char*>(data);
  // Pieces are at most 1 GiB: 2.5 GiB go in as 1, 1 and 0.5. A size of zero succeeds without a
  // call.
  while (size > 0) {
    const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (BCryptHashData(h, const_cast<PUCHAR>(p), n, 0) < 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

// Consumes the handle whether or not it succeeds, so the caller must not use or destroy it again.
// The length must be the algorithm's own digest size.
std::string Finish(BCRYPT_HASH_HANDLE h, ULONG length) {
  std::string out(length, '\0');
  const bool ok = BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()), length, 0) >= 0;
  BCryptDestroyHash(h);
  return ok ? out : "";
}

std::string Digest(BCRYPT_ALG_HANDLE alg, ULONG length, std::string_view key,
                   std::string_view data) {
  BCRYPT_HASH_HANDLE h = Begin(alg, key);
  if (h == nullptr) return "";
  if (!Feed(h, data.data(), data.size())) {
    // Feed leaves the handle open on failure, and Finish is not reached on this path.
    BCryptDestroyHash(h);
    return "";
  }
  return Finish(h, length);
}

}  // namespace

std::string Md5(std::string_view data) { return Digest(Provider(Alg::kMd5), 16, {}, data); }
std::string Sha256(std::string_view data) { return Digest(Provider(Alg::kSha256), 32, {}, data); }
std::string HmacSha256(std::string_view key, std::string_view data) {
  return Digest(Provider(Alg::kHmacSha256), 32, key, data);
}

// The order of the members matters: failed is computed from h, so h must be initialised first.
struct Sha256Stream::State {
  BCRYPT_HASH_HANDLE h = Begin(Provider(Alg::kSha256), {});
  bool failed = h == nullptr;
  ~State() {
    if (h != nullptr) BCryptDestroyHash(h);
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const void* data, std::size_t size) {
  // A failure sticks and later pieces are skipped; otherwise Final could return the digest of data
  // with a gap in it.
  if (!state_->failed && !Feed(state_->h, data, size)) state_->failed = true;
}

std::string Sha256Stream::Final() {
  if (state_->failed || state_->h == nullptr) return "";
  BCRYPT_HASH_HANDLE h = state_->h;
  // Finish destroys the handle, so it is cleared here to keep ~State from destroying it a second
  // time. A second Final then returns an empty string.
  state_->h = nullptr;
  return Finish(h, 32);
}

Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // The null algorithm handle is valid only together with the system-preferred flag.
  if (count > 0 && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                   static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    return Error("random source failed");
  return out;
}

}  // namespace vesk::crypto
