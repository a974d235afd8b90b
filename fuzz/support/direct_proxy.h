#pragma once
// For fuzz targets that reach a loopback server: no system proxy in between.
#include "backend/common/native.h"
#include "backend/pkg/proxy/proxy.h"

namespace vesk::fuzzing {

class DirectProxy final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

// Replaces the system proxy with none for the life of the process.
inline void UseNoSystemProxy() {
  static DirectProxy direct;
  static native::Replacement<proxy::SystemProxy> replaced(direct);
}

}  // namespace vesk::fuzzing
