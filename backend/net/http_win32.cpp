// The transport on WinHTTP, synchronous. A blocked call cannot be interrupted from
// another thread, so every wait is bounded by the request's own options: the
// connect limit, and receive limits of the stall guard or what is left of the
// overall limit, whichever is shorter (WinHttpSetTimeouts alone does not end a
// server that stalls before its headers). A stop request is seen between pieces
// of the body, and a streamed answer's gap limit bounds each wait for one.
#include <windows.h>
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "backend/common/wide_win32.h"
#include "backend/net/http.h"

namespace vesk::net {
namespace {

struct HandleCloser {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Windows reports a time-out as ERROR_WINHTTP_TIMEOUT, Wine as WSAETIMEDOUT.
bool IsTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == 10060; }

std::string Why(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "TLS: the server certificate is not trusted (" + std::to_string(code) + ")";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the host name";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not HTTP";
    default:
      break;
  }
  std::string text = "WinHTTP error " + std::to_string(code);
  if (code < 12000 || code > 12999) {
    const std::string system = win32::ErrorText(code);
    if (!system.empty()) text += ": " + system;
  }
  return text;
}

// One session per proxy choice, kept for the process: a session holds the
// connection pool, and the proxy is set on the session (a per-request proxy
// option is not honoured everywhere, Wine included). Unset: the system's WinHTTP
// setting; empty: direct; otherwise a named proxy.
HINTERNET Session(const std::optional<std::string>& proxy) {
  static std::mutex mu;
  static auto* sessions = new std::map<std::string, HINTERNET>;
  const std::string key = proxy ? "=" + *proxy : "default";
  std::lock_guard lock(mu);
  if (auto it = sessions->find(key); it != sessions->end()) return it->second;
  HINTERNET session = nullptr;
  if (!proxy) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  } else if (proxy->empty()) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    // WinHTTP takes "host:port"; the proxy reader gives an http:// address.
    std::string name = *proxy;
    if (name.starts_with("http://")) name.erase(0, 7);
    if (name.ends_with("/")) name.pop_back();
    // "<-loopback>" in the bypass list: loopback destinations go through the proxy too.
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, win32::Wide(name).c_str(),
                          L"<-loopback>", 0);
  }
  if (session != nullptr) (*sessions)[key] = session;
  return session;
}

int Ms(long ms) { return static_cast<int>(std::min<long>(ms, 0x7fffffff)); }

class WinHttpTransport final : public Transport {
 public:
  Result<Response> Exchange(const Request& req, long timeoutMs, Sink& sink) override {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Response out;
    auto fail = [&](Failure why, std::string text) {
      out.failure = why;
      return Result<Response>(out, Error(std::move(text)));
    };
    // Milliseconds a wait may last now: the stall guard or what is left overall.
    bool overallShorter = false;
    bool gapShorter = false;
    auto waitLimit = [&]() -> long {
      long limit = req.stallSeconds > 0 ? req.stallSeconds * 1000 : 0;
      overallShorter = false;
      gapShorter = false;
      if (req.gapMs > 0 && (limit == 0 || req.gapMs < limit)) {
        limit = req.gapMs;
        gapShorter = true;
      }
      if (timeoutMs > 0) {
        const long left =
            timeoutMs - static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - start)
                                              .count());
        if (limit == 0 || left <= limit) {
          limit = std::max(left, 1L);
          overallShorter = true;
          gapShorter = false;
        }
      }
      return limit;
    };
    auto failed = [&](DWORD code) {
      if (IsTimeout(code)) {
        if (overallShorter) return fail(Failure::kTimeout, TimedOut(req.timeoutMs));
        if (gapShorter) return fail(Failure::kTimeout, TimedOut(req.gapMs));
        if (req.stallSeconds > 0) return fail(Failure::kStalled, Stalled(req.stallSeconds));
        return fail(Failure::kTimeout, "timed out");
      }
      // Through a named proxy, the only host WinHTTP resolves and connects to is the proxy.
      const bool viaProxy = req.proxy && !req.proxy->empty();
      if (viaProxy &&
          (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED))
        return fail(Failure::kProxy, Why(code));
      return fail(Failure::kTransport, Why(code));
    };

    const Url url = ParseUrl(req.url);
    if (!url.ok || (url.scheme != "http" && url.scheme != "https"))
      return fail(Failure::kTransport, "unsupported address");
    HINTERNET session = Session(req.proxy);
    if (session == nullptr) return failed(GetLastError());

    Handle connect(WinHttpConnect(session, win32::Wide(url.host).c_str(),
                                  static_cast<INTERNET_PORT>(url.port), 0));
    if (!connect) return failed(GetLastError());
    const bool secure = url.scheme == "https";
    Handle request(WinHttpOpenRequest(
        connect.get(), win32::Wide(req.method).c_str(), win32::Wide(url.target).c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed(GetLastError());
    HINTERNET h = request.get();

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD noCookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);

    const long wait = waitLimit();
    long connectMs = req.connectSeconds > 0 ? req.connectSeconds * 1000 : 0;
    if (timeoutMs > 0 && (connectMs == 0 || timeoutMs < connectMs)) connectMs = timeoutMs;
    const int sendMs = wait > 0 ? Ms(wait) : 0;
    WinHttpSetTimeouts(h, Ms(connectMs), Ms(connectMs), sendMs, sendMs);
    DWORD receive = static_cast<DWORD>(sendMs);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);

    std::wstring headers;
    for (const auto& [name, value] : req.headers)
      headers += win32::Wide(name) + L": " + win32::Wide(value) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return failed(GetLastError());

    void* body = req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
    const auto length = static_cast<DWORD>(req.body.size());
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0) ||
        !WinHttpReceiveResponse(h, nullptr))
      return failed(GetLastError());

    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    out.status = static_cast<long>(status);
    long long declared = -1;
    wchar_t text[64] = {};
    size = sizeof text;
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                            &size, WINHTTP_NO_HEADER_INDEX))
      declared = _wcstoi64(text, nullptr, 10);
    std::string location;
    size = 0;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size > 0) {
      std::wstring wide(size / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, wide.data(),
                              &size, WINHTTP_NO_HEADER_INDEX)) {
        wide.resize(size / sizeof(wchar_t));
        location = win32::Utf8(wide);
      }
    }
    if (!sink.head(out.status, declared, location))
      return fail(Failure::kAborted, "ended by the receiver");

    char buf[65536];
    for (;;) {
      if (timeoutMs > 0 && Clock::now() - start >= std::chrono::milliseconds(timeoutMs))
        return fail(Failure::kTimeout, TimedOut(req.timeoutMs));
      DWORD next = static_cast<DWORD>(Ms(waitLimit()));
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &next, sizeof next);
      // Asking what has arrived first hands a streamed answer over piece by piece;
      // a read of the whole buffer can wait for it to fill.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(h, &available)) return failed(GetLastError());
      if (available == 0) break;
      DWORD read = 0;
      if (!WinHttpReadData(h, buf, std::min<DWORD>(available, sizeof buf), &read))
        return failed(GetLastError());
      if (read == 0) break;
      if (req.stop.stop_requested() || !sink.data(buf, read))
        return fail(Failure::kAborted, "ended by the receiver");
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Transport> NewNative() { return std::make_unique<WinHttpTransport>(); }

}  // namespace vesk::net
