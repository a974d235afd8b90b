#pragma once
// Reading service answers into records the way a typed decoder does: absent and
// null members keep their defaults, extra members are ignored, and a member of the
// wrong type is skipped and remembered as the decoding error. Nothing here throws,
// and nothing recurses into parts of an answer that are not read.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backend/common/error.h"

namespace vesk::engines::answer {

using Json = nlohmann::json;

// Parses a whole answer body; the error text is the parser's message.
Result<Json> Parse(std::string_view body);

class Reader {
 public:
  // The member key of obj, or null when obj is not an object or lacks it.
  static const Json* At(const Json* obj, std::string_view key);

  // True when v is of the wanted kind. Null (absent or JSON null) is false with no
  // error; any other kind is false and records a mismatch at path.
  bool Object(const Json* v, const std::string& path);
  bool Array(const Json* v, const std::string& path);

  // Stores v into out when it fits; leaves out unchanged otherwise.
  void Read(const Json* v, std::string& out, const std::string& path);
  void Read(const Json* v, std::int64_t& out, const std::string& path);
  void Read(const Json* v, double& out, const std::string& path);
  void Read(const Json* v, bool& out, const std::string& path);

  bool ok() const { return message_.empty(); }
  // The first mismatch, empty when none.
  const std::string& message() const { return message_; }

 private:
  void Mismatch(const Json& v, const char* want, const std::string& path);
  std::string message_;
};

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD
// The length of the well-formed UTF-8 sequence at s[i]; 0 when s ends inside a
// sequence that could still be completed; -1 when the byte at i starts none.
int Utf8Length(std::string_view s, std::size_t i);

// Valid UTF-8: every byte that does not belong to a well-formed sequence becomes U+FFFD,
// so that error texts built from a server's bytes can always be shown.
std::string ValidUtf8(std::string_view s);

// A status error shows the request body after "\nJsonParam:"; put `shown` in place of
// `sent` there. Other errors come back unchanged.
Error MaskRequest(const Error& err, const std::string& sent, const std::string& shown);

// Compact JSON of a request; invalid UTF-8 in texts is replaced, never thrown on.
std::string Encode(const nlohmann::ordered_json& v);

}  // namespace vesk::engines::answer
