#pragma once
// Request functions shared by the engines and the update service, over the HTTP transport.
// Each returns the whole response body or an error whose text is fit for the user.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/common/error.h"
#include "backend/net/http.h"

namespace vesk::engines {

extern const Error ErrDecodeJson;  // "error：解析json错误"
extern const Error ErrNoResult;    // "error：没有翻译结果"

using Values = std::map<std::string, std::vector<std::string>>;
using Headers = std::map<std::string, std::vector<std::string>>;

// The desktop-browser identity the web endpoints expect.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/92.0.4515.107 Safari/537.36";

// Bodies larger than this are refused with an error.
inline constexpr std::size_t kMaxBody = net::kMaxBody;

// A transfer that moves no byte for this long ends with an error even without a
// time-out, so a server that accepts and then stalls cannot hold a worker forever.
inline constexpr long kStallSeconds = net::kStallSeconds;

// Every request ends after this long at the latest, so a server that trickles
// bytes slowly enough to pass the stall guard still cannot hold a worker.
inline constexpr long kOverallMs = 60'000;

// An HTTP client description: time-out (0 = the overall limit) and proxy choice.
struct Client {
  long timeoutMs = 0;
  // Unset: platform default (proxy environment variables). Set to empty: direct.
  std::optional<std::string> proxy;
  long stallSeconds = kStallSeconds;
  // Used when timeoutMs is 0 (and as its upper bound otherwise).
  long overallMs = kOverallMs;
  // The request carries a credential: it goes only over https (or to this machine).
  bool credential = false;

  Client WithCredential() const {
    Client c = *this;
    c.credential = true;
    return c;
  }

  static Client Fresh(long timeoutMs);
  // The system proxy read now (Proxy()), or direct.
  static Client Proxied(long timeoutMs);
};

// A body: raw bytes, or any value with a JSON form (null encodes as "null").
using Body = std::variant<std::string, nlohmann::json>;

// Why a credential must not go to this address ("" when it may): plain http is
// refused unless the host is a loopback address.
std::string CredentialRefusal(const std::string& url);

// An address as error texts show it: without a user name and password before the host.
std::string ShownUrl(const std::string& url);
// text with secret masked in every form a service may echo it (as sent, JSON-, HTML-
// and URL-escaped); a start of it at the very end (where a longer text was cut) is
// masked too. Secrets shorter than four bytes are left alone.
std::string MaskSecret(std::string text, const std::string& secret);
// The start of text, at most limit bytes and never half a character, after masking.
std::string CutMasked(const std::string& text, std::size_t limit, const std::string& secret);

// The proxy a request with this client goes through: the user's own while it is on,
// else the client's choice.
std::optional<std::string> ProxyFor(const Client& client);

// A failed exchange as the caller's error: where ("Post \"<url>\": ") and the
// transport's message, with the failure's kind, the status if an answer came and,
// when the proxy could not be reached, the proxy's address.
Error TransportError(const std::string& where, const net::Request& request,
                     const Result<net::Response>& sent);

std::string FormEncode(const Values& values);
std::string QueryEscape(const std::string& s);

Result<std::string> PostUrlForm(const std::string& url, const Values& values,
                                const Client& client = Client{});
Result<std::string> GetWithParams(const std::string& url, const std::optional<Values>& params);
Result<std::string> PostContent(const std::string& url, const std::string& contentType,
                                const Body& body, const std::optional<Client>& client,
                                const std::optional<Headers>& headers);
Result<std::string> PostJson(const std::string& url, const Body& body,
                             const std::optional<Client>& client,
                             const std::optional<Headers>& headers);

// A GET that also reports the status, for callers that must tell an answer from an
// error page.
struct Response {
  long status = 0;
  std::string body;
};
Result<Response> GetResponse(const std::string& url, const Client& client = Client{});
// The same with the caller's own headers (which may carry a key: no redirect leaves
// the origin).
Result<Response> GetResponse(const std::string& url,
                             std::vector<std::pair<std::string, std::string>> headers,
                             const Client& client);

}  // namespace vesk::engines
