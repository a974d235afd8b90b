#include <curl/curl.h>
#include <gio/gio.h>

#include <memory>
#include <mutex>

#include "backend/pkg/proxy/proxy.h"

namespace vesk::proxy {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

struct FreeStr {
  void operator()(gchar* p) const { g_free(p); }
};
using GStr = std::unique_ptr<gchar, FreeStr>;

// g_settings_new aborts the process for an unknown schema, so look it up first.
SettingsPtr Open(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (schema == nullptr) return nullptr;
  g_settings_schema_unref(schema);
  return SettingsPtr(g_settings_new(id));
}

// An address curl and the proxied client accept: "http://host:port".
Error CheckAddress(const std::string& address) {
  CURLU* u = curl_url();
  if (u == nullptr) return Error("out of memory");
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, address.c_str(), 0);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error("parse \"" + address + "\": " + curl_url_strerror(rc));
  return {};
}

// The GNOME desktop's proxy setting: mode "manual" with an HTTP host and port.
class GnomeProxy final : public SystemProxy {
 public:
  Result<Setting> Read() override {
    // Every read sees the setting as it is now; a fresh object avoids relying on
    // change notifications, which need a main loop on this thread.
    std::lock_guard lock(mu_);
    SettingsPtr proxy = Open(kSchema);
    SettingsPtr http = Open(kHttpSchema);
    if (!proxy || !http) return Error(std::string("schema ") + kSchema + " is not installed");
    GStr mode(g_settings_get_string(proxy.get(), "mode"));
    GStr host(g_settings_get_string(http.get(), "host"));
    const int port = g_settings_get_int(http.get(), "port");
    if (host == nullptr || *host.get() == '\0') return Error("no HTTP proxy host is set");
    std::string h(host.get());
    // A bare IPv6 address needs brackets before the port.
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    Setting s;
    s.address = "http://" + h + ":" + std::to_string(port);
    s.enabled = mode != nullptr && std::string(mode.get()) == "manual";
    return Result<Setting>(s, CheckAddress(s.address));
  }

 private:
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<SystemProxy> NewNative() { return std::make_unique<GnomeProxy>(); }

}  // namespace vesk::proxy
