// Addresses: the transport's reading of one and of a redirect's target, the rule
// that keeps a credential off plain http to other machines, and the form errors
// show. Input: the address, optionally "\n" and a redirect target.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/engines/request.h"
#include "backend/net/http.h"

namespace {

using namespace vesk;

bool Loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

void CheckUrl(const std::string& url) {
  const net::Url u = net::ParseUrl(url);
  // Only the schemes the transport speaks have a default port.
  const bool known = u.scheme == "http" || u.scheme == "https";
  if (u.ok && (u.host.empty() || u.port < (known ? 1 : 0) || u.port > 65535 || u.target.empty() ||
               u.target.front() != '/'))
    std::abort();
  // A credential goes over https, or plain http to this machine, nowhere else.
  const bool allowed = engines::CredentialRefusal(url).empty();
  if (allowed && !(u.ok && (u.scheme == "https" || (u.scheme == "http" && Loopback(u.host)))))
    std::abort();
  // Errors show the address without what stands before an '@' in its authority,
  // and it is still the same place.
  const std::string shown = engines::ShownUrl(url);
  const net::Url s = net::ParseUrl(shown);
  if (u.ok != s.ok || (u.ok && (u.host != s.host || u.port != s.port || u.target != s.target)))
    std::abort();
  const std::size_t scheme = shown.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(shown.find_first_of("/?#", from), shown.size());
  if (scheme != std::string::npos && shown.find('@', from) < end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string base(input.substr(0, nl));
  CheckUrl(base);
  if (nl != std::string_view::npos) {
    const std::string location(input.substr(nl + 1));
    const std::string target = net::Resolve(base, location);
    if (!target.empty() && !net::ParseUrl(target).ok) std::abort();
    CheckUrl(target);
  }
  return 0;
}
