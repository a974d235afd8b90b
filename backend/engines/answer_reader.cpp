/*
 * Turns JSON answers into typed values and prepares texts for requests and error messages. Callers
 * parse a body, walk it with Reader::At, check containers with Object and Array, and copy members
 * with Read. The Reader keeps the first mismatch, so a caller can read everything and check for an
 * error once at the end.
 */
#include "backend/engines/answer_reader.h"

#include <limits>

namespace vesk::engines::answer {

namespace {

// Used for mismatch texts only. The parser's three number types share one name.
const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

}  // namespace

Result<Json> Parse(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    // The parser's message can quote bytes of the body, so it is cleaned before it is shown.
    return Error("json: " + ValidUtf8(what));
  }
}

// Accepting null lets lookups be chained without checks in between. The pointer leads into obj's
// own tree and is good only while that tree lives unchanged.
const Json* Reader::At(const Json* obj, std::string_view key) {
  if (obj == nullptr || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// Later mismatches are dropped. A number found at "from" gives "json: cannot decode number into
// from of type string".
void Reader::Mismatch(const Json& v, const char* want, const std::string& path) {
  if (message_.empty()) {
    message_ =
        std::string("json: cannot decode ") + KindName(v) + " into " + path + " of type " + want;
  }
}

bool Reader::Object(const Json* v, const std::string& path) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_object()) return true;
  Mismatch(*v, "object", path);
  return false;
}

bool Reader::Array(const Json* v, const std::string& path) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_array()) return true;
  Mismatch(*v, "array", path);
  return false;
}

void Reader::Read(const Json* v, std::string& out, const std::string& path) {
  if (v == nullptr || v->is_null()) return;
  if (v->is_string()) {
    out = v->get_ref<const std::string&>();
  } else {
    Mismatch(*v, "string", path);
  }
}

void Reader::Read(const Json* v, std::int64_t& out, const std::string& path) {
  if (v == nullptr || v->is_null()) return;
  // The parser stores 5 as unsigned and -5 as signed, and is_number_integer() is true for both, so
  // unsigned values are excluded here and get their own range check below. 9223372036854775808 is
  // one too large and becomes a mismatch.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
  } else if (v->is_number_unsigned() &&
             v->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
  } else {
    // Fractions and integers beyond 64 bits do not fit an integer member.
    Mismatch(*v, "integer", path);
  }
}

// Integers are accepted too, so 2 is read as 2.0.
void Reader::Read(const Json* v, double& out, const std::string& path) {
  if (v == nullptr || v->is_null()) return;
  if (v->is_number()) {
    out = v->get<double>();
  } else {
    Mismatch(*v, "number", path);
  }
}

void Reader::Read(const Json* v, bool& out, const std::string& path) {
  if (v == nullptr || v->is_null()) return;
  if (v->is_boolean()) {
    out = v->get<bool>();
  } else {
    Mismatch(*v, "bool", path);
  }
}

// Needs i < s.size(). The limits on the second byte reject overlong forms and code points above
// U+10FFFF: E0 80 fails because E0 needs at least A0 next. C0 and C1 could only start overlong
// forms, so they are refused as first bytes.
int Utf8Length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b < 0x80) {
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Bytes are checked in order, so E2 82 at the end of s gives 0, but E2 41 gives -1.
    if (i + k >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (!(k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF))) return -1;
  }
  return static_cast<int>(len);
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const int len = Utf8Length(s, i);
    if (len > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      // A sequence cut off at the end is replaced byte by byte as well: a final E2 82 becomes two
      // replacement characters.
      out.append(kReplacementChar);
      ++i;
    }
  }
  return out;
}

// Replaces the body only when sent follows the first label directly; whatever comes after it in
// the message is kept.
Error MaskRequest(const Error& err, const std::string& sent, const std::string& shown) {
  static constexpr std::string_view kLabel = "\nJsonParam:";
  const std::string& msg = err.message();
  const auto at = msg.find(kLabel);
  if (!err || at == std::string::npos || msg.compare(at + kLabel.size(), sent.size(), sent) != 0) {
    return err;
  }
  std::string masked = msg.substr(0, at + kLabel.size());
  masked += shown;
  masked.append(msg, at + kLabel.size() + sent.size());
  return Error(std::move(masked));
}

std::string Encode(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vesk::engines::answer
