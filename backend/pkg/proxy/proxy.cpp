/*
 * Reads the system proxy setting through the process's reader and reduces it to an optional
 * address.
 */
#include "backend/pkg/proxy/proxy.h"

#include "backend/common/log.h"
#include "backend/common/native.h"

namespace vesk::proxy {

SystemProxy& Native() { return native::Shared<SystemProxy>(NewNative); }

Result<Setting> GetProxy() { return Native().Read(); }

std::optional<std::string> Proxy() {
  Result<Setting> r = GetProxy();
  if (r.err.ok() && r.value.enabled) return r.value.address;
  // A setting that was read but is disabled also lands here, logged with the nil text.
  log::Line("get proxy failed!", r.err ? r.err.message() : std::string("<nil>"));
  return std::nullopt;
}

}  // namespace vesk::proxy
