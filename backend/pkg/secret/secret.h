#pragma once
// Credentials at rest: values sealed with the platform's per-user protection.
// Sealed values carry a marker so that plain values are still accepted.
#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::secret {

class Protector {
 public:
  virtual ~Protector() = default;
  // The sealed form, marked (starts with kMarker).
  virtual Result<std::string> Protect(const std::string& plain) = 0;
  // The plain text of a sealed value.
  virtual Result<std::string> Unprotect(const std::string& sealed) = 0;
};

inline constexpr const char* kMarker = "vesk-sealed:";

bool IsSealed(const std::string& value);

// The platform's protector (Secret Service key on Linux, DPAPI on Windows).
Protector& Platform();
// For tests: replace the protector used by the settings document (null restores).
void SetProtectorForTesting(Protector* p);
Protector& Current();

}  // namespace vesk::secret
