#pragma once
// Digests, random bytes and Base64: OpenSSL on Linux, BCrypt on Windows (Base64 is portable).
// Digests are raw bytes; Hex() gives the lower-case text form.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/common/error.h"

namespace vesk::crypto {

std::string Md5(std::string_view data);
std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// SHA-256 over data that arrives in pieces (downloads).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything given; the stream is spent afterwards.
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(std::size_t count);

std::string Hex(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; blanks and line breaks are skipped. Nothing on bad input.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace vesk::crypto
