#include "backend/pkg/proxy/proxy.h"

#include <atomic>

#include "backend/common/log.h"

namespace vesk::proxy {
namespace {
std::atomic<SystemProxy*> g_override{nullptr};
}  // namespace

void SetForTesting(SystemProxy* p) { g_override.store(p); }

Result<Setting> GetProxy() {
  SystemProxy* p = g_override.load();
  return p != nullptr ? p->Read() : Platform().Read();
}

std::optional<std::string> Proxy() {
  Result<Setting> r = GetProxy();
  if (r.err.ok() && r.value.enabled) return r.value.address;
  log::Line("get proxy failed!", r.err ? r.err.message() : std::string("<nil>"));
  return std::nullopt;
}

}  // namespace vesk::proxy
