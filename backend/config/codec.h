/*
 * Decodes JSON onto existing C++ values and writes them back as JSON text, choosing the treatment
 * of a type at compile time. DecodeText parses first and then runs Decode, which recurses through
 * containers and hands a Reader to a record's Visit; EncodeText runs Write, which does the same
 * with a Writer. A DecodeContext travels by reference through the whole decode, holding the path
 * to the current member and the first mismatch. A mismatch does not end the decode: the part
 * concerned is skipped and its siblings are still applied.
 */
#pragma once
// Overlay decoding and the text form, written once for every section. A record
// type lists its members through Visit(v) with v("jsonKey", member); everything
// else (texts, booleans, integers, arrays, maps, optional values, free JSON) is
// handled by type here.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/common/error.h"

namespace vesk::config::codec {

using json = nlohmann::json;

// Reader, array elements and map entries push onto path before decoding and pop afterwards, so the
// pushes and pops must stay paired or later messages name the wrong place.
struct DecodeContext {
  std::string firstError;
  std::vector<std::string> path;

  void Mismatch(const json& value, const char* expected) {
    if (!firstError.empty()) return;
    std::string where;
    // For {"a":{"b":[1,"x"]}} with b an array of integers, the message is "cannot decode string
    // into a.b.1 (integer)".
    for (const auto& p : path) where += (where.empty() ? "" : ".") + p;
    firstError = std::string("cannot decode ") + value.type_name() + " into " +
                 (where.empty() ? "document" : where) + " (" + expected + ")";
  }
};

template <class T, class = void>
struct IsRecord : std::false_type {};
// A Visit body may call its visitor directly or through OmitEmpty, so this probe, Reader and
// Writer need to accept both forms.
struct ProbeVisitor {
  template <class M>
  void operator()(const char*, M&) {}
  template <class M>
  void OmitEmpty(const char*, M&) {}
};
template <class T>
struct IsRecord<T, std::void_t<decltype(std::declval<T&>().Visit(std::declval<ProbeVisitor&>()))>>
    : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

// The JSON kind a member type accepts, for checks made before touching the member.
template <class T>
bool KindMatches(const json& j) {
  // bool comes before the integral test because it is an integral type itself. Numbers written 1.0
  // or 1e3 are parsed as floating point and so do not match an integer.
  if constexpr (std::is_same_v<T, bool>) return j.is_boolean();
  else if constexpr (std::is_same_v<T, std::string>) return j.is_string();
  else if constexpr (std::is_integral_v<T>) return j.is_number_integer();
  else if constexpr (std::is_same_v<T, json>) return true;
  else if constexpr (IsOptional<T>::value) return KindMatches<typename T::value_type>(j);
  else if constexpr (IsVector<T>::value) return j.is_array();
  else return j.is_object();  // maps and records
}

template <class T>
const char* KindName() {
  if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "text";
  else if constexpr (std::is_integral_v<T>) return "integer";
  else if constexpr (IsOptional<T>::value) return KindName<typename T::value_type>();
  else if constexpr (IsVector<T>::value) return "array";
  else if constexpr (IsMap<T>::value) return "map";
  else return "record";
}

template <class T>
void Decode(const json& j, T& out, DecodeContext& ctx);

template <class K>
bool DecodeKey(const std::string& text, K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    key = text;
    return true;
  } else {
    // Twenty characters are a sign and the 19 digits of the largest long long.
    if (text.empty() || text.size() > 20) return false;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      // Leaves room for one more digit: v * 10 + 9 must not exceed the largest long long, as
      // signed overflow is undefined.
      if (v > (std::numeric_limits<long long>::max() - 9) / 10) return false;
      v = v * 10 + (text[i] - '0');
    }
    if (text[0] == '-') v = -v;
    if (v < std::numeric_limits<K>::min() || v > std::numeric_limits<K>::max()) return false;
    key = static_cast<K>(v);
    return true;
  }
}

struct Reader {
  const json& obj;
  DecodeContext& ctx;

  template <class M>
  void operator()(const char* name, M& member) {
    auto it = obj.find(name);
    // An absent name leaves the member as it was, which is what makes decoding an overlay.
    if (it == obj.end()) return;
    ctx.path.emplace_back(name);
    Decode(*it, member, ctx);
    ctx.path.pop_back();
  }
  template <class M>
  void OmitEmpty(const char* name, M& member) {
    (*this)(name, member);
  }
};

template <class T>
void Decode(const json& j, T& out, DecodeContext& ctx) {
  if constexpr (std::is_same_v<T, json>) {
    // Free JSON is replaced whole, not merged, and takes null too because this branch comes before
    // the null test.
    out = j;
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    // Checked before emplace so that a mismatch leaves an unset value unset; a value already set
    // is decoded onto, not replaced.
    if (!KindMatches<T>(j)) return ctx.Mismatch(j, KindName<T>());
    if (!out) out.emplace();
    Decode(j, *out, ctx);
  } else if (j.is_null()) {
    // null leaves texts, booleans, numbers and records as they are
  } else if (!KindMatches<T>(j)) {
    ctx.Mismatch(j, KindName<T>());
  } else if constexpr (std::is_same_v<T, bool>) {
    out = j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = j.get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T>) {
    // The library keeps parsed non-negative integers as unsigned and negative ones as signed, so
    // each form is compared in its own type. For a 32-bit int, 3000000000 exceeds 2147483647 and
    // is refused.
    bool fits = j.is_number_unsigned()
                    ? j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                    : j.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                          j.get<std::int64_t>() <= std::numeric_limits<T>::max();
    if (!fits) return ctx.Mismatch(j, "integer in range");
    out = static_cast<T>(j.get<std::int64_t>());
  } else if constexpr (IsVector<T>::value) {
    // Element i is decoded onto the element that stood at position i before.
    T result;
    result.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      // Decoding [null,5] onto the integers [1,2,3] gives [1,5]: null keeps the old 1, and the
      // third element goes because the result has the JSON's length.
      typename T::value_type element = i < out.size() ? std::move(out[i]) : typename T::value_type{};
      ctx.path.push_back(std::to_string(i));
      Decode(j[i], element, ctx);
      ctx.path.pop_back();
      result.push_back(std::move(element));
    }
    out = std::move(result);
  } else if constexpr (IsMap<T>::value) {
    // Entries are gained or replaced whole; entries not named stay.
    for (auto it = j.begin(); it != j.end(); ++it) {
      // Differently written integer keys can meet: "+5" and "5" both give 5, and "5", later in
      // byte order, wins.
      typename T::key_type key{};
      if (!DecodeKey(it.key(), key)) {
        ctx.Mismatch(json(it.key()), "integer key");
        continue;
      }
      if (!it.value().is_null() && !KindMatches<typename T::mapped_type>(it.value())) {
        ctx.path.push_back(it.key());
        ctx.Mismatch(it.value(), KindName<typename T::mapped_type>());
        ctx.path.pop_back();
        continue;  // the entry keeps its value
      }
      // Starts from the default instead of the old entry, so a null entry resets to the default,
      // and members its JSON omits do not carry over.
      typename T::mapped_type value{};
      ctx.path.push_back(it.key());
      Decode(it.value(), value, ctx);
      ctx.path.pop_back();
      out[key] = std::move(value);
    }
  } else {
    static_assert(IsRecord<T>::value, "unsupported member type");
    Reader reader{j, ctx};
    out.Visit(reader);
  }
}

// ---- text form ----

// JSON string escaping as the configuration file has it: <, > and & as \u00XX,
// control characters escaped, invalid UTF-8 replaced by U+FFFD.
void WriteString(std::string& out, const std::string& s);
void WriteJson(std::string& out, const json& j);

template <class T>
void Write(std::string& out, const T& v);

struct Writer {
  std::string& out;
  bool first = true;

  template <class M>
  void operator()(const char* name, const M& member) {
    out += first ? "" : ",";
    first = false;
    WriteString(out, name);
    out += ':';
    Write(out, member);
  }
  void OmitEmpty(const char* name, const std::string& member) {
    // A member left out here is not touched when the text is decoded, so it comes back as empty
    // only onto a record where it already is.
    if (!member.empty()) (*this)(name, member);
  }
  template <class M>
  void OmitEmpty(const char* name, const std::optional<M>& member) {
    if (member) (*this)(name, member);
  }
};

template <class T>
void Write(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, json>) {
    WriteJson(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) Write(out, *v);
    else out += "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    WriteString(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Write(out, v[i]);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    // Keys in ascending byte order of their texts (integer keys too).
    std::vector<std::pair<std::string, const typename T::mapped_type*>> entries;
    for (const auto& [k, val] : v) {
      if constexpr (std::is_same_v<typename T::key_type, std::string>) entries.emplace_back(k, &val);
      else entries.emplace_back(std::to_string(k), &val);
    }
    // A std::map with text keys is in byte order already. Integer keys need the sort: 2 and 10
    // come out as "10" and then "2".
    if constexpr (!std::is_same_v<typename T::key_type, std::string>)
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    bool first = true;
    for (const auto& [k, val] : entries) {
      out += first ? "" : ",";
      first = false;
      WriteString(out, k);
      out += ':';
      Write(out, *val);
    }
    out += '}';
  } else {
    static_assert(IsRecord<T>::value, "unsupported member type");
    out += '{';
    Writer w{out};
    const_cast<T&>(v).Visit(w);  // Visit only reads through a Writer
    out += '}';
  }
}

// Parses document text, refusing nesting deeper than kMaxDepth.
inline constexpr int kMaxDepth = 512;
Result<json> Parse(std::string_view text);

// Overlay-decodes text onto a record. Invalid JSON changes nothing. Returns the
// first mismatch (after applying everything else), or the parse error.
template <class T>
Error DecodeText(std::string_view text, T& out) {
  auto j = Parse(text);
  if (!j) return j.err;
  DecodeContext ctx;
  // A document of just null succeeds and leaves out unchanged.
  if (j.value.is_null()) return Error();
  if (!j.value.is_object()) {
    // The path is empty here, so [] gives "cannot decode array into document (record)".
    ctx.Mismatch(j.value, "record");
  } else {
    Decode(j.value, out, ctx);
  }
  return ctx.firstError.empty() ? Error() : Error(ctx.firstError);
}

// The text is compact, without blanks or line breaks between tokens; records keep the order of
// their Visit, maps go by key.
template <class T>
std::string EncodeText(const T& v) {
  std::string out;
  Write(out, v);
  return out;
}

}  // namespace vesk::config::codec
