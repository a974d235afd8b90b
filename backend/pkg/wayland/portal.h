#pragma once
// The desktop portal over the session bus (Linux only): its request/response
// calls, which the screenshot and the global shortcuts share.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The session bus, or null (the error logged once).
GDBusConnection* Bus();

// The interface's "version" property; 0 when no portal offers the interface.
unsigned Version(GDBusConnection* bus, const char* iface);

// Calls method on the portal with the parameters params(token) builds (their
// options dictionary must carry handle_token = token) and waits up to timeout
// for the request's Response: its results dictionary, or an error for a refusal,
// a cancel (kind kNotFound), a refusal (kind kAccess) or no answer.
Result<Variant> Request(GDBusConnection* bus, const char* iface, const char* method,
                        const std::function<GVariant*(const std::string& token)>& params,
                        std::chrono::milliseconds timeout);

// A token for handle_token or session_handle_token, new each call.
std::string NewToken();

}  // namespace vesk::portal
