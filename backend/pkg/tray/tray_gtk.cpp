// The tray on Linux: a StatusNotifierItem with a D-Bus menu. Where no
// StatusNotifierWatcher runs, the desktop has no tray and Shown() stays false.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/common/log.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/pkg/tray/tray.h"

namespace vesk::tray {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Serves as both the icon's name and the stem of the PNG file that WriteIcon writes; the host
// finds the file only while the two agree.
constexpr const char* kIconName = "vesk-translator";

// The host loads the icon by name from a theme folder of ours.
std::string WriteIcon(std::string_view png) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // An empty XDG_RUNTIME_DIR counts as unset, and the user's cache folder is used then.
  fs::path dir = (run && *run) ? fs::path(run) : fs::path(g_get_user_cache_dir());
  dir /= "vesk-translator-icons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An empty result tells the constructor to leave the theme path alone, so the tray is still made
  // when the icon cannot be written.
  if (ec) return "";
  if (ospath::WriteFileAtomic((dir / (std::string(kIconName) + ".png")).string(), std::string(png)))
    return "";
  return dir.string();
}

// Builds the GTK menu once and forwards its signals to the Menu callbacks. Handlers and bus
// callbacks hold a raw pointer to this object, so it must stay at one address and outlive them.
class IndicatorTray final : public Tray {
 public:
  IndicatorTray(Menu menu, std::string_view iconPng) : menu_(std::move(menu)) {
    std::string themePath = WriteIcon(iconPng);
    indicator_ = app_indicator_new(kIconName, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!themePath.empty()) app_indicator_set_icon_theme_path(indicator_, themePath.c_str());
    app_indicator_set_icon_full(indicator_, kIconName, "Vesk翻译");
    app_indicator_set_title(indicator_, "Vesk翻译");

    GtkWidget* gtkMenu = gtk_menu_new();
    GtkWidget* show = Item(gtkMenu, gtk_menu_item_new_with_label("显示窗口"));
    g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       // A callback left empty in Menu makes its item do nothing; calling an empty
                       // std::function would throw.
                       if (t->menu_.show) t->menu_.show();
                     }),
                     this);
    listenItem_ = Item(gtkMenu, gtk_check_menu_item_new_with_label("划词翻译"));
    g_signal_connect(listenItem_, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       // GTK emits "toggled" for changes made by code as well as by the user.
                       // SetListen raises updating_ around its change so that only the user's
                       // clicks reach Menu::listen.
                       if (t->updating_ || !t->menu_.listen) return;
                       t->menu_.listen(gtk_check_menu_item_get_active(item));
                     }),
                     this);
    GtkWidget* settings = Item(gtkMenu, gtk_menu_item_new_with_label("设置"));
    g_signal_connect(settings, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       if (t->menu_.settings) t->menu_.settings();
                     }),
                     this);
    Item(gtkMenu, gtk_separator_menu_item_new());
    GtkWidget* quit = Item(gtkMenu, gtk_menu_item_new_with_label("退出"));
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       if (t->menu_.quit) t->menu_.quit();
                     }),
                     this);
    gtk_widget_show_all(gtkMenu);
    app_indicator_set_menu(indicator_, GTK_MENU(gtkMenu));
    // Hosts send a plain click to the menu or to the secondary target; both reach the window.
    app_indicator_set_secondary_activate_target(indicator_, show);
    // A new indicator starts out passive, which hosts keep hidden. It is made active once its menu
    // and icon are in place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

    g_signal_connect(indicator_, "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       // The indicator's own connection state and the watcher's presence on the
                       // bus both write watched_, and the latest event wins.
                       static_cast<IndicatorTray*>(self)->watched_ = connected;
                     }),
                     this);
    // Asked once at start so the first close already knows; the watcher keeps it current.
    watchId_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<IndicatorTray*>(self)->watched_ = true;
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<IndicatorTray*>(self)->watched_ = false;
        },
        this, nullptr);
    // The watch callbacks are delivered by the main loop, so they cannot have run yet. Without
    // this direct question Shown() would be false until the loop gets to them.
    watched_ = WatcherRunsNow();
  }

  ~IndicatorTray() override {
    // Ends the name callbacks before the object they point to goes away.
    if (watchId_) g_bus_unwatch_name(watchId_);
    g_object_unref(indicator_);
  }

  bool Shown() const override { return watched_; }

  void SetListen(bool on) override {
    // The handler runs inside gtk_check_menu_item_set_active, so the flag needs to be up only for
    // that call. If the state is already the wanted one, GTK emits nothing.
    updating_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(listenItem_), on);
    updating_ = false;
  }

 private:
  // Appends the item and returns it, so the constructor can create, add and keep it in one
  // expression. Items appear in the order of these calls.
  static GtkWidget* Item(GtkWidget* menu, GtkWidget* item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }

  // Asks the bus itself whether the watcher's name has an owner. The call blocks for at most 2000
  // ms; no bus, an error or a timeout all count as no watcher.
  static bool WatcherRunsNow() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool owned = false;
    if (r) {
      // The "b" format writes a gboolean, which is an int, so a pointer to a C++ bool would be
      // overrun.
      gboolean b = FALSE;
      g_variant_get(r, "(b)", &b);
      owned = b;
      g_variant_unref(r);
    }
    g_object_unref(bus);
    return owned;
  }

  Menu menu_;
  AppIndicator* indicator_ = nullptr;
  // Owned by the menu it was added to, so it is not released here.
  GtkWidget* listenItem_ = nullptr;
  bool updating_ = false;
  guint watchId_ = 0;
  // Atomic because Shown() may be called from other threads while the callbacks write it.
  std::atomic<bool> watched_{false};
};

}  // namespace

std::unique_ptr<Tray> NewNative(Menu menu, const Owner& owner) {
  return std::make_unique<IndicatorTray>(std::move(menu), owner.iconPng);
}

}  // namespace vesk::tray
