/*
 * Turns JSON values into text and text into JSON values for the templates in the header. WriteJson
 * walks a value recursively and passes its keys and texts to WriteString, which escapes byte by
 * byte and asks Utf8Length whether the bytes from 0x80 up form a valid sequence. Parse goes the
 * other way and reports malformed or too deeply nested text as an Error.
 */
#include "backend/config/codec.h"

#include <cstdio>

namespace vesk::config::codec {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size();
  // The bound is tested before the byte is read, so a sequence cut off at the end of the text
  // counts as invalid.
  auto cont = [&](std::size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0 as stray
  // continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void WriteString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t len = Utf8Length(s, i);
    if (len == 0) {
      // One byte is consumed per replacement, so a text ending in E2 82 gets two of them.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break script contexts; escape them like the other hazards.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out += '"';
}

void WriteJson(std::string& out, const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {  // std::map: byte order of keys
        out += first ? "" : ",";
        first = false;
        WriteString(out, it.key());
        out += ':';
        WriteJson(out, it.value());
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < j.size(); ++i) {
        if (i) out += ',';
        WriteJson(out, j[i]);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      WriteString(out, j.get_ref<const std::string&>());
      break;
    default:
      out += j.dump();
  }
}

Result<json> Parse(std::string_view text) {
  bool too_deep = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) too_deep = true;
    // Returning false only drops values: parsing runs on, so a syntax error further along is
    // reported in place of the depth.
    return !too_deep;
  };
  json j;
  try {
    j = json::parse(text.begin(), text.end(), cb);
  } catch (const json::exception& e) {
    std::string what = e.what();
    // Drops the library's bracketed prefix, such as [json.exception.parse_error.101].
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return Error("invalid JSON: " + what);
  }
  if (too_deep) {
    return Error("invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  return j;
}

}  // namespace vesk::config::codec
