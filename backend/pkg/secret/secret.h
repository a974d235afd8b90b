#pragma once
// Credentials at rest: values sealed with the platform's per-user protection.
// Sealed values carry a marker so that plain values are still accepted.
#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::secret {

// Each value is sealed for its place ("<engine>.<field>"): it opens only there, so a
// sealed value copied into another field (and sent to another host) is refused.
class Protector {
 public:
  virtual ~Protector() = default;
  // The sealed form, marked (starts with kMarker).
  virtual Result<std::string> Protect(const std::string& plain, const std::string& place) = 0;
  // The plain text of a sealed value. Values sealed before places existed (no
  // version after the marker) open anywhere; they are sealed again at the next save.
  virtual Result<std::string> Unprotect(const std::string& sealed, const std::string& place) = 0;
};

inline constexpr const char* kMarker = "vesk-sealed:";
// Follows the marker in values sealed for a place.
inline constexpr const char* kPlaced = "v2:";

bool IsSealed(const std::string& value);

// A platform protector that has read no key yet (Secret Service key on Linux, DPAPI
// on Windows); tests start over with a new one.
std::unique_ptr<Protector> NewNative();
// The process's protector, or a test's native::Replacement<Protector>.
Protector& Native();

}  // namespace vesk::secret
