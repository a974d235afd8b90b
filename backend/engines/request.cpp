#include "backend/engines/request.h"

#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "backend/common/utf8.h"
#include "backend/config/store.h"
#include "backend/net/http.h"
#include "backend/pkg/proxy/proxy.h"

namespace vesk::engines {

const Error ErrDecodeJson("error：解析json错误");
const Error ErrNoResult("error：没有翻译结果");

Client Client::Fresh(long timeoutMs) { return Client{timeoutMs, std::nullopt}; }

Client Client::Proxied(long timeoutMs) {
  return Client{timeoutMs, proxy::Proxy().value_or(std::string())};
}

std::string QueryEscape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormEncode(const Values& values) {
  // std::map orders keys by unsigned byte value, which is the order wanted here.
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

namespace {

struct Exchange {
  long status = 0;  // 0: no answer received
  std::string body;
  Error err;
  bool tooLarge = false;
};

std::string Verb(bool post) { return post ? "Post" : "Get"; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// body == nullptr: GET. headers: the complete set of request headers to send.
Exchange Perform(const std::string& url, const std::string* body,
                 std::vector<std::pair<std::string, std::string>> headers, const Client& client) {
  const bool post = body != nullptr;
  if (client.credential) {
    if (std::string why = CredentialRefusal(url); !why.empty())
      return Exchange{0, {}, Error(Verb(post) + " \"" + ShownUrl(url) + "\": " + why), false};
  }
  net::Request req;
  req.method = post ? "POST" : "GET";
  req.url = url;
  req.headers = std::move(headers);
  if (post) req.body = *body;
  req.proxy = ProxyFor(client);
  // The caller's own time-out, never longer than the overall limit.
  req.timeoutMs =
      client.overallMs > 0 && (client.timeoutMs <= 0 || client.overallMs < client.timeoutMs)
          ? client.overallMs
          : client.timeoutMs;
  // A body or the caller's own headers may carry a credential (an appKey header, a
  // token in the body): such a request never follows a redirect to another origin.
  req.credential = post || !req.headers.empty();
  req.stallSeconds = client.stallSeconds;
  // The connect limit follows the stall guard, as before the transport existed.
  req.connectSeconds = client.stallSeconds;
  Result<net::Response> r = net::Send(req);
  Exchange ex;
  ex.status = r.value.status;
  ex.body = std::move(r.value.body);
  ex.tooLarge = r.value.failure == net::Failure::kTooLarge;
  // A refused redirect is no answer: its error is what the caller sees.
  if (r.value.failure == net::Failure::kRedirect) ex.status = 0;
  if (r.err) ex.err = TransportError(Verb(post) + " \"" + ShownUrl(url) + "\": ", req, r);
  return ex;
}

Result<std::string> BodyOrError(Exchange ex) {
  if (ex.err) return ex.err;
  return std::move(ex.body);
}

}  // namespace

Error TransportError(const std::string& where, const net::Request& request,
                     const Result<net::Response>& sent) {
  const net::Failure failure = sent.value.failure;
  const std::string about = failure == net::Failure::kProxy && request.proxy
                                ? net::ShownProxy(*request.proxy)
                                : std::string();
  return Error(net::KindOf(failure), where + sent.err.message(), sent.value.status, about);
}

// The user's manual proxy (common.proxy), while enabled, goes before the
// client's own choice and the system's.
std::optional<std::string> ProxyFor(const Client& client) {
  auto doc = config::Snapshot();
  if (doc && doc->common && doc->common->proxy) {
    const config::ProxySetting& manual = *doc->common->proxy;
    if (manual.enable && !manual.url.empty()) return manual.url;
  }
  return client.proxy;
}

std::string ShownUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  const std::size_t at = url.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
  if (at == std::string::npos || at < hostStart || at >= hostEnd) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character an escape at text[i] stands for (HTML reference, JSON or URL
// escape), and its length; 0 when there is none there.
std::size_t Unescape(std::string_view text, std::size_t i, std::string* out) {
  const std::string_view rest = text.substr(i);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kNamed)
    if (rest.starts_with(name)) {
      *out = std::string(1, c);
      return name.size();
    }
  auto number = [&](std::size_t from, int base, std::size_t maxDigits, std::string_view end) {
    long v = 0;
    std::size_t k = from;
    for (; k < rest.size() && k - from < maxDigits; ++k) {
      const int d = HexDigit(rest[k]);
      if (d < 0 || d >= base) break;
      v = v * base + d;
    }
    if (k == from || !rest.substr(k).starts_with(end) || v <= 0 || v > 0x10FFFF) return std::size_t{0};
    out->clear();
    AppendUtf8(*out, static_cast<char32_t>(v));
    return k + end.size();
  };
  if (rest.starts_with("&#x") || rest.starts_with("&#X")) return number(3, 16, 6, ";");
  if (rest.starts_with("&#")) return number(2, 10, 7, ";");
  if (rest.starts_with("\\u") && rest.size() >= 6) {
    const std::size_t n = number(2, 16, 4, "");
    return n == 6 ? n : 0;
  }
  if (rest.size() >= 2 && rest[0] == '\\' && std::string_view("/\"\\").find(rest[1]) != std::string_view::npos) {
    *out = std::string(1, rest[1]);
    return 2;
  }
  if (rest.size() >= 3 && rest[0] == '%' && HexDigit(rest[1]) >= 0 && HexDigit(rest[2]) >= 0) {
    *out = std::string(1, static_cast<char>(HexDigit(rest[1]) * 16 + HexDigit(rest[2])));
    return 3;
  }
  return 0;
}

}  // namespace

std::string MaskSecret(std::string text, const std::string& secret) {
  if (secret.size() < 4) return text;
  // The text with every escape read, each byte remembering the span it came from:
  // a key echoed in any mix of escapes is found, and its span masked.
  std::string plain;
  std::vector<std::size_t> from, to;
  for (std::size_t i = 0; i < text.size();) {
    std::string c;
    std::size_t n = Unescape(text, i, &c);
    if (n == 0) {
      c = std::string(1, text[i]);
      n = 1;
    }
    for (char b : c) {
      plain += b;
      from.push_back(i);
      to.push_back(i + n);
    }
    i += n;
  }
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t at = plain.find(secret); at != std::string::npos;
       at = plain.find(secret, at + secret.size()))
    spans.emplace_back(from[at], to[at + secret.size() - 1]);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    text.replace(it->first, it->second - it->first, "***");
  return text;
}

std::string CutMasked(const std::string& text, std::size_t limit, const std::string& secret) {
  std::string masked = MaskSecret(text, secret);
  if (masked.size() <= limit) return masked;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
  masked.resize(cut);
  // A key cut through keeps no start of itself at the end.
  if (secret.size() >= 4) {
    for (std::size_t k = std::min(secret.size() - 1, masked.size()); k >= 4; --k) {
      if (masked.ends_with(std::string_view(secret).substr(0, k))) {
        masked.replace(masked.size() - k, k, "***");
        break;
      }
    }
  }
  return masked;
}

std::string CredentialRefusal(const std::string& url) {
  const net::Url u = net::ParseUrl(url);
  if (u.ok && u.scheme == "https") return "";
  const bool ipv4Loopback =
      u.host.starts_with("127.") && u.host.find_first_not_of("0123456789.") == std::string::npos;
  const bool loopback = u.host == "localhost" || u.host == "::1" || ipv4Loopback;
  if (u.ok && u.scheme == "http" && loopback) return "";
  return "a credential is sent only over https";
}

Result<std::string> PostUrlForm(const std::string& url, const Values& values,
                                const Client& client) {
  const std::string body = FormEncode(values);
  return BodyOrError(
      Perform(url, &body, {{"Content-Type", "application/x-www-form-urlencoded"}}, client));
}

Result<std::string> GetWithParams(const std::string& url, const std::optional<Values>& params) {
  const std::string address = params ? url + "?" + FormEncode(*params) : url;
  return BodyOrError(Perform(address, nullptr, {}, Client{}));
}

Result<Response> GetResponse(const std::string& url, const Client& client) {
  Exchange ex = Perform(url, nullptr, {}, client);
  if (ex.err) return ex.err;
  return Response{ex.status, std::move(ex.body)};
}

Result<Response> GetResponse(const std::string& url,
                             std::vector<std::pair<std::string, std::string>> headers,
                             const Client& client) {
  Exchange ex = Perform(url, nullptr, std::move(headers), client);
  if (ex.err) return ex.err;
  return Response{ex.status, std::move(ex.body)};
}

Result<std::string> PostContent(const std::string& url, const std::string& contentType,
                                const Body& body, const std::optional<Client>& client,
                                const std::optional<Headers>& headers) {
  std::string bytes;
  if (const auto* raw = std::get_if<std::string>(&body)) {
    bytes = *raw;
  } else {
    try {
      // Invalid UTF-8 in a text becomes U+FFFD rather than failing the request.
      bytes = std::get<nlohmann::json>(body).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }

  std::vector<std::pair<std::string, std::string>> lines;
  bool hasType = false;
  if (headers) {
    for (const auto& [name, values] : *headers) {
      if (SameName(name, "Content-Type") && !values.empty() && !values.front().empty())
        hasType = true;
      for (const auto& v : values) lines.emplace_back(name, v);
    }
  }
  if (!hasType) {
    std::erase_if(lines, [](const auto& l) { return SameName(l.first, "Content-Type"); });
    lines.emplace_back("Content-Type", contentType);
  }

  // Without a client, a header table gets a fresh client with no time-out; the
  // shared default client has the same settings.
  Exchange ex = Perform(url, &bytes, lines, client.value_or(Client{}));
  if (ex.status == 0 || (ex.err && ex.status == 200)) return ex.err;
  if (ex.status == 200) return std::move(ex.body);
  // Past the size cap the answer is refused outright; other read failures keep
  // what was read for the status error.
  if (ex.tooLarge) return ex.err;
  return Error(Error::Kind::kStatus,
               std::to_string(ex.status) + "\nJsonParam:" + bytes + "\nResponse:" + ex.body,
               ex.status);
}

Result<std::string> PostJson(const std::string& url, const Body& body,
                             const std::optional<Client>& client,
                             const std::optional<Headers>& headers) {
  return PostContent(url, "application/json", body, client, headers);
}

}  // namespace vesk::engines
