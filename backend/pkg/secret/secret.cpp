#include "backend/pkg/secret/secret.h"

#include <atomic>
#include <cstring>

namespace vesk::secret {
namespace {
std::atomic<Protector*> g_override{nullptr};
}

bool IsSealed(const std::string& value) {
  return value.compare(0, std::strlen(kMarker), kMarker) == 0;
}

void SetProtectorForTesting(Protector* p) { g_override.store(p); }

Protector& Current() {
  if (Protector* p = g_override.load()) return *p;
  return Platform();
}

}  // namespace vesk::secret
