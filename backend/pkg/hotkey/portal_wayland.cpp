// Global shortcuts through the desktop portal: the session, the proposal the user
// confirms in the desktop's dialog, and the activations.
#include <chrono>

#include "backend/common/log.h"
#include "backend/pkg/hotkey/desktop.h"
#include "backend/pkg/wayland/portal.h"
#include "backend/pkg/wayland/wayland.h"

namespace vesk::hotkey {
namespace {

constexpr const char* kIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr std::chrono::seconds kCreateWait{10};
// The user answers the desktop's dialog in their own time.
constexpr std::chrono::minutes kBindWait{5};

// Any type is looked up, so a missing key and a value of another type both read as an empty
// string. Strings and object paths are both taken, and the text is copied out before the variant
// goes.
std::string LookupString(GVariant* dict, const char* key) {
  portal::Variant v(g_variant_lookup_value(dict, key, nullptr));
  if (!v) return "";
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v.get(), nullptr);
  return "";
}

// The shortcuts as the portal takes them: id, description, preferred trigger.
GVariant* ShortcutList(const std::vector<Shortcut>& wanted) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& s : wanted) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(s.description.c_str()));
    // With no trigger the key is left out altogether rather than sent empty.
    if (!s.trigger.empty())
      g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                            g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", s.name.c_str(), &props);
  }
  // The result is a floating reference that the enclosing g_variant_new or builder takes over, so
  // each request builds its own list.
  return g_variant_builder_end(&list);
}

// Bind fills session_, and the other methods depend on it: while it is empty CanConfigure says no
// and Listen does not filter by session. Bind therefore comes first.
class PortalShortcuts final : public DesktopShortcuts {
 public:
  PortalShortcuts(GDBusConnection* bus, unsigned version) : bus_(bus), version_(version) {}

  // ConfigureShortcuts came with version 2 of the interface.
  bool CanConfigure() override { return version_ >= 2 && !session_.empty(); }

  Error Configure() override {
    if (!CanConfigure())
      return Error("此桌面没有修改快捷键的对话框，请在桌面的系统设置 → 键盘快捷键中修改");
    GError* error = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Blocks for up to 5000 ms. Only success matters, so the reply is released unread.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, portal::kBusName, portal::kObjectPath, kIface, "ConfigureShortcuts",
        g_variant_new("(osa{sv})", session_.c_str(), "", &options), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      Error err(std::string("桌面没有打开快捷键设置：") + (error ? error->message : ""));
      g_clear_error(&error);
      return err;
    }
    g_variant_unref(reply);
    return Error();
  }

  // The session is created once and reused by later calls; if creation fails, session_ stays empty
  // and the next call tries again. The result is what the portal reports as bound, which can
  // differ from wanted.
  Result<std::vector<Shortcut>> Bind(const std::vector<Shortcut>& wanted) override {
    if (session_.empty()) {
      auto created = portal::Request(
          bus_, kIface, "CreateSession",
          [&](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token",
                                  g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(token.c_str()));
            // Plasma 5.27 takes the shortcuts with the session and answers a later
            // BindShortcuts with none; newer portals ignore the option.
            g_variant_builder_add(&options, "{sv}", "shortcuts", ShortcutList(wanted));
            return g_variant_new("(a{sv})", &options);
          },
          kCreateWait);
      if (!created) return created.err;
      session_ = LookupString(created.value.get(), "session_handle");
      if (session_.empty()) return Error("the desktop portal made no shortcut session");
    }
    auto bound = portal::Request(
        bus_, kIface, "BindShortcuts",
        [&](const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          // The @ takes the finished list as it is, while the last a{sv} takes the builder and
          // ends it.
          return g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), ShortcutList(wanted), "",
                               &options);
        },
        kBindWait);
    if (!bound) return bound.err;
    std::vector<Shortcut> granted;
    portal::Variant shortcuts(
        g_variant_lookup_value(bound.value.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    // An answer without a list counts as nothing granted, not as an error.
    if (!shortcuts) return granted;
    GVariantIter it;
    g_variant_iter_init(&it, shortcuts.get());
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    // id is borrowed from the list and copied by push_back, but props is a new reference in each
    // round and must be released. The last field receives the desktop's description of the
    // trigger, not the preferred_trigger that was sent.
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
      granted.push_back({id, LookupString(props, "description"),
                         LookupString(props, "trigger_description")});
      g_variant_unref(props);
    }
    return granted;
  }

  // Blocks the calling thread until stop is requested and runs handler on that same thread. The
  // private context must be pushed before subscribing, because GDBus delivers a signal to the
  // context that was the thread's default at subscription.
  void Listen(const Handler& handler, std::stop_token stop) override {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Lives on this stack frame and is passed as raw user data, so no callback may run after
    // Listen returns. The session is copied here; a running Listen does not notice a later change
    // of session_.
    struct Target {
      const Handler* handler;
      std::string session;
    } target{&handler, session_};
    guint sub = g_dbus_connection_signal_subscribe(
        bus_, portal::kBusName, kIface, "Activated", portal::kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          auto* t = static_cast<Target*>(data);
          // g_variant_get needs a matching type, so a signal of another shape is dropped first.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
          const gchar* session = nullptr;
          const gchar* id = nullptr;
          g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
          // Another session of ours (or another program's) is not ours to answer.
          if (!t->session.empty() && t->session != session) return;
          (*t->handler)(id);
        },
        &target, nullptr);
    {
      // The loop sleeps inside the iteration, so a stop has to wake it. A wakeup that arrives
      // between the test and the sleep is kept and ends the next iteration at once. Leaving this
      // scope waits for a running callback, so context is not used after its release.
      std::stop_callback wake(stop, [context] { g_main_context_wakeup(context); });
      while (!stop.stop_requested()) g_main_context_iteration(context, TRUE);
    }
    // Unsubscribing comes first, then whatever is already queued on the context is run off without
    // blocking, while target and context still exist.
    g_dbus_connection_signal_unsubscribe(bus_, sub);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

 private:
  // Borrowed: this class does not release it.
  GDBusConnection* bus_;
  unsigned version_;
  std::string session_;
};

}  // namespace

// Null means there is no portal to use: either the session is not Wayland or the interface reports
// version 0. Otherwise the version is kept, since it decides whether Configure is possible.
std::unique_ptr<DesktopShortcuts> NewDesktopShortcuts() {
  if (!wayland::Active()) return nullptr;
  GDBusConnection* bus = portal::Bus();
  const unsigned version = portal::Version(bus, kIface);
  if (version == 0) {
    // Our grabs reach only X programs here: the desktop's own settings must bind
    // the command.
    SetDesktopHotkeys({"command", {}, ""});
    log::Line("hotkeys:", "no desktop portal offers global shortcuts");
    return nullptr;
  }
  return std::make_unique<PortalShortcuts>(bus, version);
}

}  // namespace vesk::hotkey
