// A desktop's tray and notification daemon for end-to-end tests: owns
// org.kde.StatusNotifierWatcher on the session bus and prints "<service> <path>"
// for each item that registers, and org.freedesktop.Notifications, printing
// "notify <summary>|<body>" for each notification.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// GDBus checks incoming calls against this description before a handler runs, so OnCall can unpack
// its string argument without testing the type first.
constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// OnNotificationCall relies on the argument order here: counted from zero, string 3 is the summary
// and string 4 the body.
constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Sends one reply per call, shaped as the XML above declares. CloseNotification has no branch of
// its own and ends in the last one, with an empty reply.
void OnNotificationCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* args, GDBusMethodInvocation* call,
                        gpointer) {
  std::string name = method;
  if (name == "Notify") {
    // The "&s" format borrows the text from args instead of copying it, so there is nothing to
    // free and the pointers must not outlive the call.
    const char *summary = nullptr, *body = nullptr;
    g_variant_get_child(args, 3, "&s", &summary);
    g_variant_get_child(args, 4, "&s", &body);
    std::printf("notify %s|%s\n", summary, body);
    // Output to a pipe is block-buffered; without the flush a test waiting for this line would not
    // see it in time.
    std::fflush(stdout);
    // Each notification gets the same id, 1, so callers cannot tell two of them apart by it.
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
  } else if (name == "GetCapabilities") {
    // A length of 0 lets the null pointer stand for an empty list: no optional capabilities are
    // claimed.
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(@as)", g_variant_new_strv(nullptr, 0)));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(ssss)", "test", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

// Serves both registration methods. A host's registration is acknowledged with the same empty
// reply but prints nothing.
void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* args, GDBusMethodInvocation* call, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* arg = nullptr;
    g_variant_get(args, "(&s)", &arg);
    // An item may register by object path or by bus name. "/a/Item" sent from ":1.7" prints ":1.7
    // /a/Item", taking the service from the sender; "org.a.Item" prints "org.a.Item
    // /StatusNotifierItem", with the conventional path filled in.
    bool isPath = arg[0] == '/';
    std::printf("%s %s\n", isPath ? sender : arg, isPath ? arg : "/StatusNotifierItem");
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

// Reports a host as present although none need have registered, so that items find a tray ready to
// show them. The last return covers the item list, which stays empty because OnCall prints
// registrations without storing them.
GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                GError**, gpointer) {
  std::string name = prop;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {OnCall, OnGet, nullptr, {}};
  // Both objects are registered before their names are requested, so a client that sees a name
  // appear can call the object at once.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  GDBusNodeInfo* notifications = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  static const GDBusInterfaceVTable notificationTable = {OnNotificationCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                    notifications->interfaces[0], &notificationTable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               nullptr, nullptr, nullptr, nullptr);
  // "ready" appears only once the bus has granted this name, so a test can wait for it before
  // starting the program. If the name is held by someone else or lost later, the process ends with
  // status 2; having no session bus gives status 1.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
  // Nothing here quits the loop: the process runs until it is killed, loses the watcher name or
  // loses the bus connection.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
