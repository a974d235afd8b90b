/*
 * Makes blocking calls to the desktop portal over the session bus. A portal request is answered
 * twice: the method call returns at once with a request object, and the outcome comes later as a
 * Response signal on that object. Request therefore subscribes to the signal first, then calls,
 * then runs a private main context until the signal or the deadline. The object's path is worked
 * out beforehand from the bus name and a fresh token, which the caller's params must put into the
 * options.
 */
#include "backend/pkg/wayland/portal.h"

#include <unistd.h>

#include <atomic>

#include "backend/common/log.h"

namespace vesk::portal {

// Connected once and kept for the life of the process. A failure is kept as well, so later calls
// return null without trying or logging again.
GDBusConnection* Bus() {
  static GDBusConnection* const bus = [] {
    GError* error = nullptr;
    GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!b) {
      log::Line("portal: no session bus:", error ? error->message : "");
      g_clear_error(&error);
    }
    return b;
  }();
  return bus;
}

// Blocks for up to 3 seconds. No bus, a failed call and a value that is not a uint32 all give 0.
unsigned Version(GDBusConnection* bus, const char* iface) {
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", iface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000,
      nullptr, nullptr);
  if (!reply) return 0;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  unsigned version = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
  g_variant_unref(inner);
  g_variant_unref(reply);
  return version;
}

// The process id and a counter make it unique within and across running processes, as in
// "vesk4242_1" and then "vesk4242_2"; the atomic counter lets threads ask at the same time.
std::string NewToken() {
  static std::atomic<unsigned> next{0};
  return "vesk" + std::to_string(getpid()) + "_" + std::to_string(++next);
}

namespace {

// Filled by the signal callback. results holds a reference that Request must release or hand on.
struct Waiting {
  bool done = false;
  guint32 response = 2;
  GVariant* results = nullptr;
};

}  // namespace

Result<Variant> Request(GDBusConnection* bus, const char* iface, const char* method,
                        const std::function<GVariant*(const std::string& token)>& params,
                        std::chrono::milliseconds timeout) {
  if (!bus) return Error("no session bus");
  const std::string token = NewToken();
  // The request object's path is known before the call, so the answer cannot be
  // missed by subscribing too late.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string path = std::string(kObjectPath) + "/request/" + sender + "/" + token;

  GMainContext* context = g_main_context_new();
  // Signals are delivered to the context that is the thread's default when subscribing, so this
  // must come first. The callback then runs on this thread, inside the iterations below, and
  // waiting needs no lock.
  g_main_context_push_thread_default(context);
  Waiting waiting;
  guint sub = g_dbus_connection_signal_subscribe(
      bus, kBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        g_variant_get(parameters, "(u@a{sv})", &w->response, &w->results);
        w->done = true;
      },
      &waiting, nullptr);

  GError* error = nullptr;
  // The 5000 ms cover just the method's own reply; the wait for the Response is bounded by
  // timeout.
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, iface, method,
                                                params(token), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  Error failed;
  if (!reply) {
    failed = Error(std::string("the desktop portal refused ") + method + ": " +
                   (error ? error->message : ""));
    g_clear_error(&error);
  } else {
    g_variant_unref(reply);
    // The monotonic clock counts microseconds: a timeout of 30000 ms adds 30000000.
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    while (!waiting.done && g_get_monotonic_time() < deadline) {
      // Wakes at least every 100 ms to look at the clock.
      GSource* tick = g_timeout_source_new(100);
      g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    if (!waiting.done) failed = Error(std::string("the desktop did not answer ") + method);
  }
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_main_context_pop_thread_default(context);
  // Pending dispatches of the subscription end before its data goes away.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  if (failed) {
    if (waiting.results) g_variant_unref(waiting.results);
    return failed;
  }
  // Takes ownership before the response is looked at, so the error returns below release the
  // dictionary too.
  Variant results(waiting.results);
  if (waiting.response == 1) return Error(Error::Kind::kNotFound, "cancelled");
  if (waiting.response != 0)
    return Error(Error::Kind::kAccess, std::string("the desktop refused ") + method);
  return results;
}

}  // namespace vesk::portal
