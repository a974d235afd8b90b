#pragma once
// The system proxy: the desktop's setting (Windows registry; on Linux the GNOME
// proxy setting in GSettings, mode "manual", HTTP host and port).
#include <memory>
#include <optional>
#include <string>

#include "backend/common/error.h"

namespace vesk::proxy {

struct Setting {
  std::string address;  // absolute, scheme http, e.g. "http://127.0.0.1:8080"
  bool enabled = false;
};

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  virtual Result<Setting> Read() = 0;
};

// The platform's reader, chosen in one place.
std::unique_ptr<SystemProxy> NewNative();  // the platform's reader
// The process's reader, or a test's native::Replacement<SystemProxy>.
SystemProxy& Native();

Result<Setting> GetProxy();
// The proxy for a proxied client, or none (a diagnostic line says why).
std::optional<std::string> Proxy();

}  // namespace vesk::proxy
