// The window on Linux: GTK 3 with a WebKitGTK view showing the embedded page.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "backend/common/log.h"
#include "backend/common/task_group.h"
#include "backend/pkg/tray/tray.h"
#include "backend/shell/assets.h"
#include "backend/shell/marks.h"
#include "backend/shell/placement.h"
#include "backend/shell/window.h"

namespace vesk::shell {
namespace {

// Runs a file chooser to its end: the chosen path, or "" when cancelled.
std::string RunChooser(GtkWidget* d) {
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      chosen = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(d);
  return chosen;
}

constexpr const char* kScheme = "vesk";
constexpr const char* kOrigin = "vesk://app";
constexpr const char* kEntry = "vesk://app/index.html";
constexpr const char* kAppId = "org.vesk.Translator";
// If neither the theme nor the page's first load comes, show the window anyway.
constexpr guint kShowAnywaySeconds = 10;

bool IsPageUri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  return u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
}

bool IsWebUri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
}

// The page's background colours (frontend/src/styles/main.css).
constexpr const char* kLightBackground = "#ffffff";
constexpr const char* kDarkBackground = "#1e1f22";

bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs fn on the window thread and waits for its result. On the window thread
// itself it runs at once.
template <class F>
auto OnMain(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (OnMainThread()) return fn();
  struct Job {
    F fn;
    std::promise<R> done;
  };
  auto* job = new Job{std::move(fn), {}};
  auto result = job->done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        if constexpr (std::is_void_v<R>) {
          job->fn();
          job->done.set_value();
        } else {
          job->done.set_value(job->fn());
        }
        return G_SOURCE_REMOVE;
      },
      job);
  return result.get();
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(WindowOptions options) : options_(std::move(options)) {}

  Error Run(int argc, char** argv);

  void Emit(const std::string& name, const nlohmann::json& args) override {
    if (bridge_) bridge_->Emit(name, args);
  }

  void ShowWindow() override {
    OnMain([this] {
      if (!window_) return;
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_widget_show(window_);
      GdkWindow* w = gtk_widget_get_window(window_);
      guint32 when = w && GDK_IS_X11_WINDOW(w) ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(window_), when);
      gtk_widget_grab_focus(view_);
    });
  }

  void HideWindow() override {
    OnMain([this] {
      // Hidden before it was ever shown (a start at login): it stays so until asked for.
      shown_ = true;
      if (window_) gtk_widget_hide(window_);
    });
  }

  bool TrayShown() override { return tray_ && tray_->Shown(); }

  void SetTrayListen(bool on) override {
    OnMain([this, on] {
      if (tray_) tray_->SetListen(on);
    });
  }

  void Notify(const std::string& title, const std::string& body) override {
    OnMain([&] {
      if (!app_) return;
      GNotification* n = g_notification_new(title.c_str());
      g_notification_set_body(n, body.c_str());
      g_application_send_notification(G_APPLICATION(app_), "vesk-tray", n);
      g_object_unref(n);
    });
  }

  std::pair<int, int> WindowSize() override {
    if (displayGone_) return {lastWidth_, lastHeight_};
    return OnMain([this]() -> std::pair<int, int> {
      if (!window_) return {lastWidth_, lastHeight_};
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
      return {w, h};
    });
  }

  std::pair<int, int> WindowPosition() override {
    if (displayGone_) return {lastX_, lastY_};
    return OnMain([this]() -> std::pair<int, int> {
      if (!window_) return {lastX_, lastY_};
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      return {x, y};
    });
  }

  bool Dialog(const std::string& title, const std::string& message) override {
    return OnMain([&] {
      GtkWidget* d =
          gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr,
                                 GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                 GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.empty() ? "通知" : title.c_str());
      gtk_dialog_add_buttons(GTK_DIALOG(d), "否", GTK_RESPONSE_NO, "是", GTK_RESPONSE_YES, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
      int answer = gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      return answer == GTK_RESPONSE_YES;
    });
  }

  std::string SelectFolder(const std::string& title, const std::string& start) override {
    return OnMain([&] {
      GtkWidget* d =
          gtk_file_chooser_dialog_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                      GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), start.c_str());
      return RunChooser(d);
    });
  }

  Error OpenFolder(const std::string& path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri) {
      OnMain([&] {
        GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
        if (!g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(launch), &error) && !error)
          error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no handler for %s", uri);
        g_object_unref(launch);
      });
      g_free(uri);
    }
    if (!error) return Error();
    Error err(error->message);
    g_error_free(error);
    return err;
  }

  void PlaceWindow(int x, int y, int width, int height) override {
    OnMain([&] {
      if (!window_ || width <= 0 || height <= 0) return;
      GdkDisplay* display = gtk_widget_get_display(window_);
      std::vector<Rect> areas;
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle a;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &a);
        areas.push_back({a.x, a.y, a.width, a.height});
      }
      Resize(width, height);
      if (StoredPlace({x, y, width, height}, areas)) {
        // Before the first show this is where the window maps; ShowFirstTime leaves it.
        placed_ = true;
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
        gtk_window_move(GTK_WINDOW(window_), x, y);
      } else if (shown_) {
        Center();
      }
    });
  }

  void SetTheme(const std::string& theme) override {
    OnMain([&] {
      if (!view_) return;
      // "auto" stays light here: a guess that differed from the page's own reading of
      // the desktop would put the light page's text on a dark background.
      const bool dark = theme == "dark";
      // The page's own background while it has none: the theme's, never a white flash.
      GdkRGBA background{};
      gdk_rgba_parse(&background, dark ? kDarkBackground : kLightBackground);
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &background);
      ShowFirstTime();
    });
  }

  std::string SelectFile(const std::string& title, const std::string& name, bool save) override {
    return OnMain([&] {
      GtkWidget* d = gtk_file_chooser_dialog_new(
          title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
          save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
          GTK_RESPONSE_CANCEL, save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
        if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), name.c_str());
      }
      return RunChooser(d);
    });
  }

 private:
  static void OnActivate(GtkApplication* app, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void OnViewClose(WebKitWebView*, gpointer self);
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* s, gpointer self);
  static WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, gpointer self);
  static void OnQueryEnd(GApplication*, gpointer self);
  static gboolean OnTerminate(gpointer self);
  static int OnDisplayLost(Display* display);

  void BuildWindow(GtkApplication* app);
  void AddWindowOperations();
  void RunScripts();
  void ShowFirstTime();
  void RememberGeometry();
  void Resize(int width, int height);
  void Center();
  void CloseForExit(const char* why);
  static void OpenInBrowser(const std::string& uri);

  WindowOptions options_;
  // Page calls and the start-up step, each on a thread of its own.
  TaskGroup tasks_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<tray::Tray> tray_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  bool automation_ = false;
  bool shown_ = false;
  // The window has its stored place; the first show keeps it there.
  bool placed_ = false;
  bool closing_ = false;
  std::atomic<bool> runScriptsPending_{false};
  // The last known geometry, for saving after the display is gone.
  std::atomic<int> lastWidth_{0}, lastHeight_{0}, lastX_{0}, lastY_{0};
  std::atomic<bool> displayGone_{false};
  // A resize the window manager has not carried out yet, and the size it started
  // from (window thread only): centring right after a resize uses the new size.
  int pendingWidth_ = 0, pendingHeight_ = 0, resizedFromWidth_ = 0, resizedFromHeight_ = 0;

  static GtkShell* current_;
  static XIOErrorHandler previousIoHandler_;
};

GtkShell* GtkShell::current_ = nullptr;
XIOErrorHandler GtkShell::previousIoHandler_ = nullptr;

Error GtkShell::Run(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return Error("cannot open the display");
  marks::Mark("gtk-init");
  current_ = this;
  automation_ = g_strcmp0(g_getenv("VESK_AUTOMATION"), "1") == 0;

  bridge_ = std::make_unique<Bridge>(
      std::move(options_.methods),
      [this](std::function<void()> work) { tasks_.Run(std::move(work)); },
      [this] {
        if (!runScriptsPending_.exchange(true))
          g_idle_add(
              [](gpointer p) -> gboolean {
                static_cast<GtkShell*>(p)->RunScripts();
                return G_SOURCE_REMOVE;
              },
              this);
      });
  if (marks::Enabled()) {
    bridge_->onAnswered = [](const std::string& method, bool) {
      marks::Mark("answered-" + method);
    };
  }
  if (g_getenv("VESK_TRACE_BRIDGE")) {
    bridge_->onAnswered = [](const std::string& method, bool ok) {
      marks::Mark("answered-" + method);
      log::Line("bridge answered:", method, ok ? "ok" : "failed");
    };
    bridge_->onDelivered = [](const std::string& event) { log::Line("bridge delivered:", event); };
  }
  AddWindowOperations();

  // A session manager asks before logging out; a plain desktop sends signals or
  // just takes the display away. Each of these keeps the settings.
  app_ = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  g_object_set(app_, "register-session", TRUE, nullptr);
  g_signal_connect(app_, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(app_, "query-end", G_CALLBACK(OnQueryEnd), this);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, OnTerminate, this);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    previousIoHandler_ = XSetIOErrorHandler(OnDisplayLost);

  // GTK has parsed its own options already; the application sees none.
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_object_unref(app_);
  app_ = nullptr;
  if (status != 0) return Error("the window stopped with status " + std::to_string(status));
  return Error();
}

void GtkShell::OnActivate(GtkApplication* app, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_) return;
  shell->BuildWindow(app);
}

void GtkShell::BuildWindow(GtkApplication* app) {
  marks::Mark("build-window");
  std::string_view png = AppIconPng();
  tray_ =
      tray::Create(TrayMenu(*this, options_, [this] { CloseForExit("quit from the tray"); }), png);
  marks::Mark("tray-created");

  // The configuration step runs while the web view starts; what it asks of the
  // window (place, theme) waits on the window thread until the window is built,
  // and the theme shows it.
  if (options_.startup) {
    tasks_.Run([this] { options_.startup(this); });
  }

  WebKitWebContext* context = webkit_web_context_new();
  // One local page: no resource or page caches worth keeping, no spelling dictionaries.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
  webkit_web_context_register_uri_scheme(context, kScheme, OnSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::vesk", G_CALLBACK(OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "vesk");
  if (marks::Enabled()) {
    g_signal_connect(
        content, "script-message-received::veskMark",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
          JSCValue* value = webkit_javascript_result_get_js_value(r);
          if (!jsc_value_is_string(value)) return;
          char* name = jsc_value_to_string(value);
          marks::Mark(name);
          g_free(name);
        }),
        nullptr);
    webkit_user_content_manager_register_script_message_handler(content, marks::kHandler);
    // Ready: the text box is there and the cards of the loaded settings are laid out.
    const std::string source = marks::PageScript(
        "document.querySelector('.home textarea') && "
        "document.querySelector('.card')");
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  // Speech plays as soon as it arrives, without a click first.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VESK_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              g_getenv("VESK_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A small form page gains nothing from the GPU, and the accelerated path shows
  // an empty window on X servers without direct rendering (remote, virtual, Xvfb).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page never navigates back, draws 3D, records, streams media or keeps a database.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  view_ =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, "website-policies", policies,
                              "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "close", G_CALLBACK(OnViewClose), this);

  window_ = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  lastWidth_ = options_.width;
  lastHeight_ = options_.height;

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader) {
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }

  gtk_container_add(GTK_CONTAINER(window_), view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  // Events may still arrive while the process winds down; they must not reach a
  // destroyed view.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  if (marks::Enabled())
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                       marks::Mark("window-mapped");
                       return FALSE;
                     }),
                     nullptr);
  gtk_widget_show(view_);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), kEntry);
  marks::Mark("load-started");
  g_timeout_add_seconds(
      kShowAnywaySeconds,
      [](gpointer p) -> gboolean {
        static_cast<GtkShell*>(p)->ShowFirstTime();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::ShowFirstTime() {
  if (shown_ || !window_ || closing_) return;
  shown_ = true;
  if (!placed_) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(window_));
  RememberGeometry();
}

void GtkShell::RememberGeometry() {
  if (!window_) return;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  lastWidth_ = w;
  lastHeight_ = h;
  lastX_ = x;
  lastY_ = y;
}

void GtkShell::AddWindowOperations() {
  bridge_->Add("Window.SetAlwaysOnTop", Bind<bool>("Window.SetAlwaysOnTop", [this](bool on) {
                 OnMain([&] {
                   if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
                 });
               }));
  // Esc on the page: into the tray when one is shown, else down to the task bar.
  bridge_->Add("Window.Hide", Bind<>("Window.Hide", [this] {
                 if (TrayShown()) {
                   HideWindow();
                   return;
                 }
                 OnMain([&] {
                   if (window_) gtk_window_iconify(GTK_WINDOW(window_));
                 });
               }));
  bridge_->Add("Window.Center", Bind<>("Window.Center", [this] { OnMain([&] { Center(); }); }));
  bridge_->Add("Window.GetSize", Bind<>("Window.GetSize", [this] {
                 auto [w, h] = WindowSize();
                 return nlohmann::json{{"w", w}, {"h", h}};
               }));
  bridge_->Add("Window.SetSize", Bind<int, int>("Window.SetSize", [this](int w, int h) -> Error {
                 if (w <= 0 || h <= 0)
                   return Error("Window.SetSize: width and height must be positive");
                 OnMain([&] { Resize(w, h); });
                 return Error();
               }));
  bridge_->Add("Clipboard.SetText",
               Bind<std::string>("Clipboard.SetText", [](const std::string& text) {
                 OnMain([&] {
                   GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                   gtk_clipboard_set_text(c, text.data(), static_cast<gint>(text.size()));
                   gtk_clipboard_store(c);
                 });
                 return true;
               }));
  bridge_->Add("Browser.Open",
               Bind<std::string>("Browser.Open", [](const std::string& url) -> Error {
                 if (!IsWebUri(url.c_str())) return Error("Browser.Open: only web addresses open");
                 OnMain([&] { OpenInBrowser(url); });
                 return Error();
               }));
}

void GtkShell::Resize(int width, int height) {
  if (!window_) return;
  gtk_window_get_size(GTK_WINDOW(window_), &resizedFromWidth_, &resizedFromHeight_);
  if (width != resizedFromWidth_ || height != resizedFromHeight_) {
    pendingWidth_ = width;
    pendingHeight_ = height;
  }
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void GtkShell::Center() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* w = gtk_widget_get_window(window_);
  GdkMonitor* monitor =
      w ? gdk_display_get_monitor_at_window(display, w) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  if (pendingWidth_) {
    width = pendingWidth_;
    height = pendingHeight_;
  }
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
}

void GtkShell::OpenInBrowser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log::Line("open in browser failed:", uri, error ? error->message : "");
    g_clear_error(&error);
  }
}

void GtkShell::RunScripts() {
  runScriptsPending_ = false;
  if (!view_) return;
  // One fixed function takes every answer and event as its argument: the engine
  // compiles it once, where a script per message would be compiled and kept each time.
  for (const PageMessage& message : bridge_->TakeMessages()) {
    const std::string json = message.Json();
    if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) {
      log::Line("bridge: message for the page is not UTF-8, dropped:", message.function);
      continue;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "message", g_variant_new_string(json.c_str()));
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_), kDeliverFunction, -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

gboolean GtkShell::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->closing_) return FALSE;
  if (shell->options_.beforeClose && shell->options_.beforeClose(shell)) return TRUE;
  shell->closing_ = true;
  return FALSE;
}

gboolean GtkShell::OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->RememberGeometry();
  if (shell->pendingWidth_) {
    const int w = shell->lastWidth_, h = shell->lastHeight_;
    // Done, or changed to something else (the window manager's or the user's size).
    if ((w == shell->pendingWidth_ && h == shell->pendingHeight_) ||
        (w != shell->resizedFromWidth_ || h != shell->resizedFromHeight_))
      shell->pendingWidth_ = shell->pendingHeight_ = 0;
  }
  return FALSE;
}

void GtkShell::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // A new document has no subscriptions and no calls waiting.
  if (event == WEBKIT_LOAD_STARTED) shell->bridge_->Reset();
  if (event == WEBKIT_LOAD_FINISHED) {
    marks::Mark("load-finished");
    shell->ShowFirstTime();
  }
}

gboolean GtkShell::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer self) {
  log::Line("page load failed:", uri ? uri : "", error ? error->message : "");
  static_cast<GtkShell*>(self)->ShowFirstTime();
  return FALSE;
}

gboolean GtkShell::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsPageUri(uri)) return FALSE;
  // Nothing else opens inside the window; web links go to the system browser.
  if (IsWebUri(uri))
    OpenInBrowser(uri);
  else
    log::Line("navigation refused:", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r,
                               gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // Only the embedded page may call the back end.
  if (!IsPageUri(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(shell->view_)))) {
    log::Line("bridge: message from a foreign page dropped");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(value)) {
    log::Line("bridge: message is not a text");
    return;
  }
  char* text = jsc_value_to_string(value);
  shell->bridge_->OnMessage(text);
  g_free(text);
}

void GtkShell::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (marks::Enabled())
    marks::Mark(std::string("request-") + webkit_uri_scheme_request_get_path(request));
  const EmbeddedFile* file =
      IsPageUri(uri) ? FindPageFile(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
  if (file->gzip) {
    GZlibDecompressor* inflate = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* packed = stream;
    stream = g_converter_input_stream_new(packed, G_CONVERTER(inflate));
    g_object_unref(packed);
    g_object_unref(inflate);
  }
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
  std::string type(ContentType(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkShell::OnViewClose(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
}

void GtkShell::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vesk-translator");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateView), self);
}

WebKitWebView* GtkShell::OnAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  // The driver works on the one window there is.
  return WEBKIT_WEB_VIEW(static_cast<GtkShell*>(self)->view_);
}

void GtkShell::OnQueryEnd(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  log::Line("session ending:", "saving settings");
  if (shell->options_.beforeExit) shell->options_.beforeExit(shell);
}

gboolean GtkShell::OnTerminate(gpointer self) {
  static_cast<GtkShell*>(self)->CloseForExit("signal");
  return G_SOURCE_CONTINUE;
}

void GtkShell::CloseForExit(const char* why) {
  if (closing_) return;
  closing_ = true;
  log::Line("closing on", why);
  if (options_.beforeExit) options_.beforeExit(this);
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

int GtkShell::OnDisplayLost(Display* display) {
  // The desktop session went away with the display: keep the settings with the
  // last known geometry, then let the toolkit end the process. Every thread with
  // its own connection lands here; the others wait until the save is done.
  static std::mutex mu;
  static bool saved = false;
  {
    std::lock_guard lock(mu);
    if (GtkShell* shell = current_; shell && !saved) {
      saved = true;
      shell->displayGone_ = true;
      log::Line("display lost:", "saving settings");
      if (shell->options_.beforeExit) shell->options_.beforeExit(shell);
    }
  }
  if (previousIoHandler_) return previousIoHandler_(display);
  std::_Exit(1);
}

}  // namespace

Error Run(WindowOptions options) {
  // Background tasks hold the shell as their context until the process ends,
  // so it is never destroyed.
  auto* shell = new GtkShell(std::move(options));
  int argc = 1;
  char name[] = "vesk-translator";
  char* args[] = {name, nullptr};
  char** argv = args;
  return shell->Run(argc, argv);
}

}  // namespace vesk::shell
