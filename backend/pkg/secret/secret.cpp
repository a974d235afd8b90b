/*
 * Tells sealed values from plain ones by their prefix and gives callers the shared protector.
 */
#include "backend/pkg/secret/secret.h"

#include <cstring>

#include "backend/common/native.h"

namespace vesk::secret {

bool IsSealed(const std::string& value) {
  return value.compare(0, std::strlen(kMarker), kMarker) == 0;
}

Protector& Native() { return native::Shared<Protector>(NewNative); }

}  // namespace vesk::secret
