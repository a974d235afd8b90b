#pragma once
// HTTP transport: one request in, one response or error out, with the same rules on
// every platform (libcurl on Linux, WinHTTP on Windows): TLS verified, a connect
// limit, a stall guard, an overall limit, a body cap, and redirects followed here,
// never to another origin while a credential travels and never from https to http.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/common/error.h"

namespace vesk::net {

inline constexpr std::size_t kMaxBody = 16u << 20;
inline constexpr long kStallSeconds = 30;
inline constexpr long kConnectSeconds = 30;
inline constexpr int kMaxRedirects = 10;

// kTransport: the server could not be reached or the exchange broke; kProxy: the
// proxy the request goes through could not be reached.
enum class Failure { kNone, kTransport, kTimeout, kStalled, kTooLarge, kRedirect, kAborted, kProxy };

// The error kind callers see for a failure (kOther for kNone and a refused redirect).
Error::Kind KindOf(Failure failure);
// A proxy setting as the user may see it: host and port, without any credential.
std::string ShownProxy(std::string_view proxy);

struct Request {
  std::string method = "GET";
  std::string url;
  // The complete set of headers to send, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Unset: the platform default (proxy variables on Linux, WinHTTP's own proxy
  // setting on Windows). Empty: direct. Otherwise "host:port" or a proxy address.
  std::optional<std::string> proxy;
  long connectSeconds = kConnectSeconds;
  long stallSeconds = kStallSeconds;  // 0: no guard
  long timeoutMs = 0;                 // for the whole exchange, redirects included; 0: none
  // For streamed answers: the longest wait for the first piece of the body and then
  // between pieces (0: none). Unlike timeoutMs it starts again with every piece.
  long gapMs = 0;
  std::size_t maxBody = kMaxBody;
  // A credential travels in the body or address (headers named Authorization,
  // Proxy-Authorization and Cookie count by themselves).
  bool credential = false;
  // Streaming: with onData set the body is handed over piece by piece instead of
  // collected. onHead sees the final answer's status and declared length (-1 when
  // unknown) first. Returning false from either ends the transfer (kAborted).
  std::function<bool(long status, long long length)> onHead;
  std::function<bool(std::string_view piece)> onData;
  // A stop request ends the transfer (kAborted): pieces arriving after it are not
  // handed over, and a transfer waiting for its next piece ends within about a
  // second on Linux, at the next piece or the gap limit on Windows.
  std::stop_token stop;
};

struct Response {
  long status = 0;  // 0: no answer
  std::string body;
  std::string url;  // where the answer came from, after redirects
  Failure failure = Failure::kNone;
};

// The error text says what went wrong without the address; callers add it.
// On failure the value still carries the status and whatever body was read.
Result<Response> Send(const Request& request);

// One exchange without following redirects: the platform implementation.
class Transport {
 public:
  virtual ~Transport() = default;
  struct Sink {
    std::function<bool(long status, long long length, const std::string& location)> head;
    std::function<bool(const char* data, std::size_t size)> data;
  };
  // timeoutMs is what is left of the overall limit (0: none). The answer's status is
  // in the result; failure and error say why it ended early.
  virtual Result<Response> Exchange(const Request& request, long timeoutMs, Sink& sink) = 0;
};

// The platform's transport (libcurl on Linux, WinHTTP on Windows).
std::unique_ptr<Transport> NewNative();
// The process's transport, or a test's native::Replacement<Transport>.
Transport& Native();

// Address parts, for redirects and origin checks.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  int port = 0;        // explicit or the scheme's default
  std::string target;  // path and query, at least "/"
  bool ok = false;
};
Url ParseUrl(std::string_view url);
// A Location value made absolute against the address it came from ("" when unusable).
std::string Resolve(const std::string& base, const std::string& location);

// Texts shared by both implementations.
std::string TimedOut(long ms);
std::string Stalled(long seconds);
std::string TooLarge(std::size_t cap);

}  // namespace vesk::net
