// The tray on Linux as a desktop's tray sees it: a StatusNotifierWatcher of the
// test's own on the session bus takes the item's registration, reads its menu
// over com.canonical.dbusmenu and clicks its entries.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backend/pkg/tray/tray.h"

namespace vesk::tray {
namespace {

namespace fs = std::filesystem;

// The watcher side of the protocol as Watcher serves it; GDBus checks the argument types of calls
// against it before the handler runs.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Turns the default main context on this thread until done() holds, and returns false once the
// limit has passed. The condition is tested before anything is dispatched, so one that already
// holds returns at once. The iteration does not block; the short sleep when nothing was ready
// keeps the wait from spinning. done() may itself pump, as the menu checks in the test do.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A call answered while this thread keeps the main loop turning (the item lives on it).
GVariant* Call(GDBusConnection* bus, const std::string& dest, const std::string& path,
               const char* iface, const char* method, GVariant* args) {
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
  } reply;
  // The callback writes into reply on this stack frame, so it has to run before Call returns. The
  // call's 5000 ms timeout sees to that: an unanswered call finishes with an error well inside
  // PumpUntil's 15 s.
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* r = static_cast<Reply*>(p);
        GError* error = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // A failed call is recorded as a test failure and leaves value null, so callers test for
        // null before unpacking. Otherwise they own the returned reference.
        if (error) ADD_FAILURE() << error->message;
        g_clear_error(&error);
        r->done = true;
      },
      &reply);
  PumpUntil([&] { return reply.done; });
  return reply.value;
}

// Reads one string property of the item. Get wraps the value in a variant inside a one-element
// tuple, hence the two-step unpacking; the text is copied before both references are dropped. A
// failed call gives an empty string.
std::string Property(GDBusConnection* bus, const std::string& dest, const std::string& path,
                     const char* name) {
  GVariant* r = Call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!r) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string text = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  return text;
}

// One top-level menu entry as the desktop reads it. A separator carries the label "-", and
// toggleState stays 0 when the item sends none.
struct Entry {
  int id;
  std::string label, toggleType;
  int toggleState;
};

// Asks for the whole tree below the root: parent 0, depth -1 for no limit, and an empty name list
// for all properties. Only the root's direct children are turned into entries, in menu order. A
// failed call gives an empty list.
std::vector<Entry> Layout(GDBusConnection* bus, const std::string& dest, const std::string& menu) {
  std::vector<Entry> entries;
  GVariant* r = Call(bus, dest, menu, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!r) return entries;
  // Child 0 of the reply is the layout's revision, so the root node is child 1; within a node,
  // child 2 is the array of children.
  GVariant* root = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The array holds variants, so each child must be unboxed before its id and properties can be
    // read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    Entry e{};
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    // The lookups lend pointers into props, so the text is copied into the entry before props is
    // released. A missing key leaves the field as e{} set it.
    const char* s = nullptr;
    if (g_variant_lookup(props, "type", "&s", &s) && std::string(s) == "separator") e.label = "-";
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "toggle-type", "&s", &s)) e.toggleType = s;
    g_variant_lookup(props, "toggle-state", "i", &e.toggleState);
    entries.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(r);
  return entries;
}

// Returns when the item has answered the event, which need not mean that its callback has run; the
// test therefore pumps until the effect shows.
void Click(GDBusConnection* bus, const std::string& dest, const std::string& menu, int id) {
  GVariant* r = Call(bus, dest, menu, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
  if (r) g_variant_unref(r);
}

// The desktop's side: owns the watcher name and records the item that registers.
struct Watcher {
  GDBusConnection* bus = nullptr;
  guint object = 0, name = 0;
  std::string itemService, itemPath;

  // Passes this as the handlers' user data, so a Watcher must stay at one address while it is
  // registered. The object goes up before the name is requested, so an item that reacts to the
  // name finds it there.
  explicit Watcher(GDBusConnection* connection) : bus(connection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* args, GDBusMethodInvocation* call, gpointer p) {
          auto* w = static_cast<Watcher*>(p);
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const char* arg = nullptr;
            g_variant_get(args, "(&s)", &arg);
            // Given a path, the service is the caller's unique name; given a bus name, the path is
            // the conventional one. Both are copied, since the borrowed strings end with the call.
            w->itemService = arg[0] == '/' ? sender : arg;
            w->itemPath = arg[0] == '/' ? arg : "/StatusNotifierItem";
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
            gpointer p) -> GVariant* {
          auto* w = static_cast<Watcher*>(p);
          std::string name = prop;
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          const char* items[] = {w->itemService.c_str(), nullptr};
          return g_variant_new_strv(w->itemService.empty() ? nullptr : items, -1);
        },
        nullptr,
        {}};
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    // The connection keeps its own reference to the interface description, so the node can be
    // released here.
    g_dbus_node_info_unref(node);
    name = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                        G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  ~Watcher() {
    // Giving up the name is what tells the tray that its desktop has gone, so it comes before the
    // object is withdrawn.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
  }
};

// Follows one tray through a desktop's life: no watcher, a watcher appearing, the menu read and
// clicked, the watcher leaving. Each stage builds on the one before. It needs a display, a session
// bus and the icon in the source tree.
TEST(TrayOnTheSessionBus, ItemRegistersWithTheWatcherAndItsMenuActs) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  // The process id keeps test runs at the same time out of each other's folder.
  fs::path run = fs::temp_directory_path() / ("vesk-tray-" + std::to_string(::getpid()));
  fs::create_directories(run);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr) << "needs a session bus (scripts/with-x.sh starts one)";
  // A connection of its own rather than the process's shared one, so the watcher has a separate
  // unique name on the bus, as a real desktop would.
  GDBusConnection* desktop = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(desktop, nullptr);

  int shown = 0, settings = 0, quit = 0;
  // Keeps each value passed to listen, so the test can check both how often it was called and with
  // what.
  std::vector<bool> listened;
  Menu menu;
  menu.show = [&] { ++shown; };
  menu.listen = [&](bool on) { listened.push_back(on); };
  menu.settings = [&] { ++settings; };
  menu.quit = [&] { ++quit; };
  std::ifstream in(fs::path(VESK_SOURCE_DIR_LITERAL) / "backend" / "shell" / "icon.png",
                   std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(png.empty());
  auto tray = NewNative(menu, {.iconPng = png});
  // The condition never holds, so this simply pumps for one second, giving the tray time to look
  // for a watcher before Shown is checked.
  PumpUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(tray->Shown()) << "no tray on this desktop yet";

  {
    // The braces end the watcher's life while the tray lives on, which the check after them
    // depends on.
    Watcher watcher(desktop);
    // Asserted, since the calls below are addressed with the service and path recorded here.
    ASSERT_TRUE(PumpUntil([&] { return !watcher.itemService.empty(); })) << "never registered";
    EXPECT_TRUE(PumpUntil([&] { return tray->Shown(); }));
    const std::string& item = watcher.itemService;
    EXPECT_EQ(Property(desktop, item, watcher.itemPath, "Id"), "vesk-translator");
    EXPECT_EQ(Property(desktop, item, watcher.itemPath, "IconName"), "vesk-translator");
    // The icon travels as a name plus a folder to search, so the folder must hold a file of that
    // name.
    fs::path theme = Property(desktop, item, watcher.itemPath, "IconThemePath");
    EXPECT_TRUE(fs::exists(theme / "vesk-translator.png")) << theme;

    GVariant* r = Call(desktop, item, watcher.itemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_NE(r, nullptr);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string menuPath = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);

    auto entries = Layout(desktop, item, menuPath);
    std::vector<std::string> labels;
    for (auto& e : entries) labels.push_back(e.label);
    // Asserted rather than expected: the steps below pick entries by index, 0 for show, 1 for
    // listening, 2 for settings and 4 for quit, with the separator at 3.
    ASSERT_EQ(labels, (std::vector<std::string>{"显示窗口", "划词翻译", "设置", "-", "退出"}));
    EXPECT_EQ(entries[1].toggleType, "checkmark");

    // The page turned listening on: the check mark follows without echoing back.
    tray->SetListen(true);
    // Each poll is a full GetLayout round trip, which pumps the same main loop from inside this
    // wait.
    EXPECT_TRUE(PumpUntil([&] { return Layout(desktop, item, menuPath)[1].toggleState == 1; }));
    EXPECT_TRUE(listened.empty());

    // The user clicks the entries.
    Click(desktop, item, menuPath, entries[1].id);
    EXPECT_TRUE(PumpUntil([&] { return !listened.empty(); }));
    // SetListen left the entry checked, so a click asks for the opposite: exactly one call, with
    // false.
    EXPECT_EQ(listened, std::vector<bool>{false});
    Click(desktop, item, menuPath, entries[0].id);
    Click(desktop, item, menuPath, entries[2].id);
    Click(desktop, item, menuPath, entries[4].id);
    EXPECT_TRUE(PumpUntil([&] { return shown == 1 && settings == 1 && quit == 1; }))
        << shown << settings << quit;
  }
  // Leaving the block destroyed the watcher and released its name; the tray must notice this by
  // itself.
  EXPECT_TRUE(PumpUntil([&] { return !tray->Shown(); })) << "the tray went away";
  // The tray goes first, so it is no longer running when the folder XDG_RUNTIME_DIR names is
  // deleted.
  tray.reset();
  g_object_unref(desktop);
  fs::remove_all(run);
}

}  // namespace
}  // namespace vesk::tray
