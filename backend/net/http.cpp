/*
 * Carries a request through to its final answer, following redirects itself on top of a transport
 * that does a single exchange. Send checks the headers, then for each hop works out the time left,
 * hands the transport two callbacks that record into per-hop state, and reads that state
 * afterwards to fail, return or go on. The address helpers turn a Location into the next address
 * and supply the parts the redirect rules compare. Failures keep the partial answer beside the
 * error.
 */
#include "backend/net/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "backend/common/native.h"

namespace vesk::net {

namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char may
// hold.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Names match in any letter case, and a listed header counts even when its value is empty.
bool CarriesCredential(const Request& r) {
  if (r.credential) return true;
  for (const auto& [name, value] : r.headers) {
    const std::string n = Lower(name);
    if (n == "authorization" || n == "proxy-authorization" || n == "cookie") return true;
  }
  return false;
}

bool SameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == ':' || c >= 0x7f) return false;
  return true;
}

// A CR or LF would end the header line and let the rest of the value pass as another header. An
// empty value is allowed.
bool IsValue(std::string_view value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// How much of a redirect's body is read (and dropped) before it is followed anyway:
// enough for the usual short page, so the connection stays usable, and a bound for
// one that never ends.
constexpr std::size_t kRedirectBody = 8 * 1024;

Result<Response> Fail(Response r, Failure why, std::string text) {
  r.failure = why;
  return Result<Response>(std::move(r), Error(std::move(text)));
}

}  // namespace

Transport& Native() { return native::Shared<Transport>(NewNative); }

Error::Kind KindOf(Failure failure) {
  switch (failure) {
    case Failure::kTimeout:
      return Error::Kind::kTimeout;
    case Failure::kStalled:
      return Error::Kind::kStalled;
    case Failure::kTooLarge:
      return Error::Kind::kTooLarge;
    case Failure::kAborted:
      return Error::Kind::kAborted;
    case Failure::kTransport:
      return Error::Kind::kNetwork;
    case Failure::kProxy:
      return Error::Kind::kProxy;
    case Failure::kNone:
    case Failure::kRedirect:
      break;
  }
  return Error::Kind::kOther;
}

std::string ShownProxy(std::string_view proxy) {
  if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos)
    proxy.remove_prefix(scheme + 3);
  proxy = proxy.substr(0, proxy.find('/'));
  // user:password@host:port
  if (const auto at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  return std::string(proxy);
}

std::string TimedOut(long ms) { return "timed out after " + std::to_string(ms) + " ms"; }
std::string Stalled(long seconds) {
  return "no data for " + std::to_string(seconds) + " s, gave up";
}
std::string TooLarge(std::size_t cap) {
  return "response body larger than " + std::to_string(cap) + " bytes";
}

// The ok flag is set only at the very end, so each early return means failure even though scheme
// or host may already be filled; check ok before using the other fields.
Url ParseUrl(std::string_view url) {
  Url u;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return u;
  u.scheme = Lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host contains colons itself, so its port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return u;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return u;
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return u;
  u.host = Lower(host);
  // "host:" with nothing after the colon also takes the default port; a scheme other than http or
  // https gets 0.
  if (port.empty()) {
    u.port = u.scheme == "https" ? 443 : u.scheme == "http" ? 80 : 0;
  } else {
    // Five digits at most keep p at 99999 or below, so the sum cannot overflow before the range
    // check.
    if (port.size() > 5) return u;
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return u;
      p = p * 10 + (c - '0');
    }
    if (p == 0 || p > 65535) return u;
    u.port = p;
  }
  u.target = target.empty() ? "/" : std::string(target);
  if (u.target.front() == '?') u.target = "/" + u.target;
  u.ok = true;
  return u;
}

std::string Resolve(const std::string& base, const std::string& location) {
  if (location.empty()) return "";
  if (location.find("://") != std::string::npos) return ParseUrl(location).ok ? location : "";
  const Url b = ParseUrl(base);
  if (!b.ok) return "";
  const std::size_t schemeEnd = base.find("://") + 3;
  const std::size_t authorityEnd = base.find_first_of("/?#", schemeEnd);
  const std::string origin = base.substr(0, authorityEnd);
  // "//" with nothing usable after it names no host.
  if (location.starts_with("//")) {
    // A location starting with "//" brings its own host and borrows only the scheme of the base.
    const std::string out = b.scheme + ":" + location;
    return ParseUrl(out).ok ? out : "";
  }
  if (location.front() == '/') return origin + location;
  if (location.front() == '?') return origin + b.target.substr(0, b.target.find('?')) + location;
  std::string path = b.target.substr(0, b.target.find('?'));
  // Keeps the path up to its last slash: base path "/a/b?x=1" with location "c" leads to "/a/c".
  // The target starts with a slash, so rfind finds one.
  path.erase(path.rfind('/') + 1);
  return origin + path + location;
}

Result<Response> Send(const Request& request) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Decided once from the original request, so the origin rule holds for the whole chain of
  // redirects.
  const bool credential = CarriesCredential(request);
  Response answer;
  for (const auto& [name, value] : request.headers) {
    if (!IsName(name))
      return Fail(answer, Failure::kTransport, "invalid header field name \"" + name + "\"");
    if (!IsValue(value))
      return Fail(answer, Failure::kTransport, "invalid header field value for \"" + name + "\"");
  }
  // Redirects rewrite the method, address, body and headers of this copy; limits and callbacks are
  // still read from the caller's request.
  Request current = request;
  for (int hop = 0;; ++hop) {
    if (request.stop.stop_requested())
      return Fail(std::move(answer), Failure::kAborted, "ended by the receiver");
    long left = 0;
    if (request.timeoutMs > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      // The limit covers all hops together: with 5000 ms allowed and 1200 spent, the next exchange
      // gets 3800. Exactly 0 must fail here, because the transport takes 0 as no limit.
      left = request.timeoutMs - static_cast<long>(spent);
      if (left <= 0) return Fail(std::move(answer), Failure::kTimeout, TimedOut(request.timeoutMs));
    }
    // Fresh for each hop, so nothing recorded about a redirect leaks into the next answer.
    struct {
      long status = 0;
      std::string redirect;
      std::string body;
      std::size_t received = 0;
      bool tooLarge = false;
      bool aborted = false;
      bool redirectCut = false;  // its body was left unread past the bound
    } st;
    Transport::Sink sink;
    sink.head = [&](long status, long long length, const std::string& location) {
      st.status = status;
      // A redirect status without a Location counts as the final answer. A followed one returns
      // before onHead, so the caller never sees its head.
      if (IsRedirect(status) && !location.empty()) {
        st.redirect = location;
        return true;  // its body is read and dropped
      }
      // Refuses an oversized body before reading it. An unknown length (-1) passes and is caught
      // by the running count in the data callback.
      if (length > 0 && static_cast<unsigned long long>(length) > request.maxBody) {
        st.tooLarge = true;
        return false;
      }
      if (request.onHead && !request.onHead(status, length)) {
        st.aborted = true;
        return false;
      }
      return true;
    };
    sink.data = [&](const char* data, std::size_t size) {
      if (!st.redirect.empty()) {
        st.received += size;
        if (st.received <= std::min(request.maxBody, kRedirectBody)) return true;
        st.redirectCut = true;
        return false;
      }
      // A piece arriving after a stop request belongs to an answer nobody waits for.
      if (request.stop.stop_requested()) {
        st.aborted = true;
        return false;
      }
      st.received += size;
      // The piece that crosses the cap is dropped whole, so neither the collected body nor onData
      // gets more than maxBody bytes.
      if (st.received > request.maxBody) {
        st.tooLarge = true;
        return false;
      }
      if (request.onData) {
        if (request.onData(std::string_view(data, size))) return true;
        st.aborted = true;
        return false;
      }
      st.body.append(data, size);
      return true;
    };
    Result<Response> r = Native().Exchange(current, left, sink);
    answer = std::move(r.value);
    answer.url = current.url;
    if (st.status != 0) answer.status = st.status;
    answer.body = std::move(st.body);
    // Our own reasons come before the transport's error: a callback returning false ends the
    // exchange early, and these flags tell why.
    if (st.tooLarge) return Fail(std::move(answer), Failure::kTooLarge, TooLarge(request.maxBody));
    if (st.aborted) return Fail(std::move(answer), Failure::kAborted, "ended by the receiver");
    // A redirect body cut at the bound was stopped on purpose, so an error from that exchange does
    // not prevent following it.
    if (r.err && !st.redirectCut) {
      if (answer.failure == Failure::kNone) answer.failure = Failure::kTransport;
      return Result<Response>(std::move(answer), r.err);
    }
    if (st.redirect.empty()) return answer;

    // Hops count from 0, so with a limit of 10 up to eleven exchanges run, and a redirect in the
    // eleventh fails.
    if (hop >= kMaxRedirects)
      return Fail(std::move(answer), Failure::kRedirect,
                  "more than " + std::to_string(kMaxRedirects) + " redirects");
    const std::string next = Resolve(current.url, st.redirect);
    const Url from = ParseUrl(current.url);
    // Resolve returns "" for an unusable Location; that parses as not ok and is refused just
    // below.
    const Url to = ParseUrl(next);
    if (!to.ok || (to.scheme != "http" && to.scheme != "https"))
      return Fail(std::move(answer), Failure::kRedirect,
                  "redirect to an unusable address \"" + st.redirect + "\"");
    if (from.scheme == "https" && to.scheme == "http")
      return Fail(std::move(answer), Failure::kRedirect, "redirect from https to http refused");
    // The scheme and port are part of the origin, so even http to https on the same host is
    // refused while a credential travels.
    if (credential && !SameOrigin(from, to))
      return Fail(std::move(answer), Failure::kRedirect,
                  "redirect to another origin refused while a credential is sent");
    // As browsers do: 303 always, and 301/302 after a POST, continue with a GET.
    if (st.status == 303 || (current.method == "POST" && st.status != 307 && st.status != 308)) {
      // 307 and 308 repeat the method and body unchanged, and so does 301 after a PUT. Once the
      // body is dropped, the headers describing it must go too.
      current.method = "GET";
      current.body.clear();
      std::erase_if(current.headers, [](const auto& h) {
        const std::string n = Lower(h.first);
        return n == "content-type" || n == "content-length";
      });
    }
    current.url = next;
  }
}

}  // namespace vesk::net
