// The window on Linux: GTK 3 with a WebKitGTK view showing the embedded page. The
// behaviour is the window core's; this file is GTK's side of it.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "backend/common/log.h"
#include "backend/pkg/wayland/wayland.h"
#include "backend/shell/assets.h"
#include "backend/shell/marks.h"
#include "backend/shell/native_window.h"
#include "backend/shell/window.h"
#include "backend/shell/window_core.h"

namespace vesk::shell {
namespace {

// The origin starts with this scheme, and the two must stay in step: the scheme is registered on
// each new web context, while the origin goes to the core through Origin(). If they differed,
// requests for the page would not reach OnSchemeRequest.
constexpr const char* kScheme = "vesk";
constexpr const char* kOrigin = "vesk://app";
constexpr const char* kAppId = "org.vesk.Translator";
// If neither the theme nor the page's first load comes, show the window anyway.
constexpr guint kShowAnywaySeconds = 10;

// Runs a file chooser to its end: the chosen path, or "" when cancelled.
std::string RunChooser(GtkWidget* d) {
  std::string chosen;
  // gtk_dialog_run turns a nested main loop, so posted jobs, timers and window events still run
  // while the chooser is open.
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path. The result then stays "", the same as a
    // cancelled dialog.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      chosen = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(d);
  return chosen;
}

// Takes ownership of error and frees it, so a caller must not touch it afterwards. Null means
// success and gives an empty Error, which lets callers pass on whatever a GLib call left behind.
Error TakeError(GError* error) {
  if (!error) return Error();
  Error err(error->message);
  g_error_free(error);
  return err;
}

// Joins GTK and the core in both directions: the core calls the overrides, and GTK signals enter
// through static handlers that forward to the core. Widgets are touched on the GTK thread only;
// other threads come in through RunOnUi or Post. Most overrides use window_ unchecked, so they
// must be called only while the window exists, whereas view_ may be null under a living window.
class GtkNativeWindow final : public NativeWindow {
 public:
  explicit GtkNativeWindow(WindowOptions options) : options_(std::move(options)) {}

  Error Run(int argc, char** argv);

  std::string Origin() const override { return kOrigin; }

  void RunOnUi(const std::function<void()>& fn) override {
    // The thread that runs the loop must call fn directly. If it queued the job and waited, it
    // would block the very loop that has to run it.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    // The job lives on the caller's stack and refers to the caller's fn without copying it. That
    // works only because the caller waits below until the job is done.
    struct Job {
      const std::function<void()>& fn;
      std::promise<void> done;
    } job{fn, {}};
    auto finished = job.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          job->fn();
          // This has to be the job's last step: once the value is set the waiting thread may
          // return, and job is gone with its stack frame.
          job->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &job);
    finished.wait();
  }

  // Queues fn and returns at once, even on the GTK thread, so fn runs only after the current
  // handler has returned. The heap copy passes to the unique_ptr in the callback, which frees it
  // after its single run.
  void Post(std::function<void()> fn) override {
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
          (*fn)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)));
  }

  void Show() override { gtk_window_present(GTK_WINDOW(window_)); }

  void Raise() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    // Showing comes before asking for the GdkWindow, because a window that was never shown has
    // none until it is realized.
    gtk_widget_show(window_);
    GdkWindow* w = gtk_widget_get_window(window_);
    // X11 window managers may refuse focus to a window presented with an old or missing time. A
    // raise that no event in this window caused has no time of its own, so the X server is asked
    // for the current one.
    guint32 when = w && GDK_IS_X11_WINDOW(w) ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), when);
    if (view_) gtk_widget_grab_focus(view_);
  }

  void Hide() override { gtk_widget_hide(window_); }
  void Iconify() override { gtk_window_iconify(GTK_WINDOW(window_)); }

  std::optional<Rect> Geometry() override {
    Rect r;
    gtk_window_get_size(GTK_WINDOW(window_), &r.width, &r.height);
    gtk_window_get_position(GTK_WINDOW(window_), &r.x, &r.y);
    return r;
  }

  void Resize(int width, int height) override {
    gtk_window_get_size(GTK_WINDOW(window_), &resizedFromWidth_, &resizedFromHeight_);
    // The resize is only a request, and GTK reports the old size until the window manager answers.
    // Going from 800x600 to 1000x700 stores 1000x700 as pending, for Center to use, and 800x600 as
    // the start, for OnConfigure to compare with. An unchanged size sets nothing pending, as no
    // size change would follow to clear it.
    if (width != resizedFromWidth_ || height != resizedFromHeight_) {
      pendingWidth_ = width;
      pendingHeight_ = height;
    }
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }

  void Move(int x, int y) override {
    // A Wayland compositor places windows itself.
    if (onWayland_) return;
    // The window is built with the centre policy, which GTK applies when it maps the window.
    // Without clearing it first, a position set before the first show would be lost.
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
    gtk_window_move(GTK_WINDOW(window_), x, y);
  }

  void Center() override;
  // GTK 3 already measures windows in logical pixels and applies the display's scale itself, so
  // sizes pass through unchanged.
  int ToScreen(int size) override { return size; }

  std::vector<Rect> WorkAreas() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<Rect> areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle a;
      // The work area leaves out panels and docks where the desktop reports them, so a window
      // placed inside it is not covered by them.
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &a);
      areas.push_back({a.x, a.y, a.width, a.height});
    }
    return areas;
  }

  Error SetKeepAbove(bool on) override {
    // No Wayland protocol lets a GTK 3 window keep itself above others: the page
    // shows this reason on its pin button.
    if (onWayland_ && on)
      return Error("此桌面（Wayland）不允许程序自行置顶窗口，请用桌面的窗口菜单或快捷键置顶");
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    return Error();
  }

  void SetBackground(Colour c) override {
    if (!view_) return;
    // GDK wants each channel from 0 to 1, so bytes are divided by 255: the dark background's 0x1e
    // is 30, which gives about 0.118. Alpha is fixed at 1, so the view stays opaque.
    const GdkRGBA background{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &background);
  }

  // One fixed function takes every message as its argument: the engine compiles it once.
  void Deliver(const std::string& json) override {
    // With no view the message is dropped here, not kept; holding it for a later page is up to the
    // caller.
    if (!view_) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The JSON travels as the value of the argument "message" and is never pasted into script
    // text, so quotes and line breaks in it need no escaping. It must be valid UTF-8.
    g_variant_dict_insert_value(&args, "message", g_variant_new_string(json.c_str()));
    // No callback is given, so the call returns at once and neither a result nor a script error
    // comes back.
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_), kDeliverFunction, -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  void Navigate(const std::string& uri) override {
    if (view_) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str());
  }

  Error OpenExternal(const std::string& url) override {
    GError* error = nullptr;
    // The launch can report failure in two ways: with an error set, which TakeError turns into the
    // result, or with false alone, which needs a message made here. On success error stays null
    // and the result is empty.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) && !error)
      return Error("no handler");
    return TakeError(error);
  }

  Error OpenFolder(const std::string& path) override {
    GError* error = nullptr;
    // The conversion escapes special characters and needs an absolute path. When it fails, uri is
    // null and error is set, so the launch is skipped and the last line returns the reason.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri) {
      // The launch context carries the display and start-up details, which help the file manager
      // open on the right screen and take focus.
      GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
      if (!g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(launch), &error) && !error)
        error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no handler for %s", uri);
      g_object_unref(launch);
      g_free(uri);
    }
    return TakeError(error);
  }

  bool Ask(const std::string& title, const std::string& message) override {
    // The message goes in through "%s", so a percent sign in it is shown as text and not read as a
    // format.
    GtkWidget* d = gtk_message_dialog_new(
        Parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), "否", GTK_RESPONSE_NO, "是", GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    int answer = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // Only the yes button counts as yes. Escape or closing the dialog gives another response and
    // therefore means no, while Enter picks yes as the default.
    return answer == GTK_RESPONSE_YES;
  }

  std::string Choose(Choice kind, const std::string& title, const std::string& start,
                     const std::string& name) override {
    const bool save = kind == Choice::kSaveFile;
    GtkWidget* d =
        gtk_file_chooser_dialog_new(title.c_str(), Parent(),
                                    kind == Choice::kFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : save                  ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    "取消", GTK_RESPONSE_CANCEL,
                                    kind == Choice::kFolder ? "选择"
                                    : save                  ? "保存"
                                                            : "打开",
                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), start.c_str());
    if (save) {
      // The dialog itself asks before an existing file is chosen, so a path returned for saving
      // has already been confirmed by the user.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), name.c_str());
    }
    return RunChooser(d);
  }

  // Returns false while there is no application object, that is before Run creates it and after
  // the loop ends. True means only that the notification was handed over, not that the desktop
  // showed it.
  bool Notify(const std::string& title, const std::string& body) override {
    if (!app_) return false;
    GNotification* n = g_notification_new(title.c_str());
    g_notification_set_body(n, body.c_str());
    // The fixed id makes a new notification replace the previous one instead of piling up beside
    // it.
    g_application_send_notification(G_APPLICATION(app_), "vesk-tray", n);
    g_object_unref(n);
    return true;
  }

  void CreateView() override;
  void DestroyView() override;

  // Destroying the window fires its "destroy" handler, which tells the core that the window is
  // gone and clears window_ and view_. Quitting the application then makes g_application_run
  // return in Run. A second call finds window_ null and does not destroy again.
  void Close() override {
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    if (app_) g_application_quit(G_APPLICATION(app_));
  }

 private:
  // GTK calls these as plain C functions, so they are static and get the object back as self, the
  // pointer given when the signal was connected.
  static void OnActivate(GtkApplication* app, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* s, gpointer self);
  static WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, gpointer self);
  static int OnDisplayLost(Display* display);

  void BuildWindow(GtkApplication* app);
  GtkWindow* Parent() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  WindowOptions options_;  // until the core takes them
  // Made in Run once GTK is up. The signal handlers use it unchecked, so it must exist before they
  // are connected.
  std::unique_ptr<WindowCore> core_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Null before CreateView, after DestroyView and once the window is destroyed. It can be null
  // while window_ is not.
  GtkWidget* view_ = nullptr;
  bool automation_ = false;
  // A resize the window manager has not carried out yet, and the size it started
  // from: centring right after a resize uses the new size.
  int pendingWidth_ = 0, pendingHeight_ = 0, resizedFromWidth_ = 0, resizedFromHeight_ = 0;

  bool onWayland_ = false;

  // Xlib passes its I/O error handler nothing but the display, so OnDisplayLost finds the window
  // through this pointer.
  static GtkNativeWindow* current_;
  static XIOErrorHandler previousIoHandler_;
};

GtkNativeWindow* GtkNativeWindow::current_ = nullptr;
XIOErrorHandler GtkNativeWindow::previousIoHandler_ = nullptr;

// Sets up GTK, the core, the application and the exit paths, then blocks in the main loop until
// the application quits. The window itself is built later, when the loop emits "activate". Returns
// an error when no display opens or the loop ends with a non-zero status.
Error GtkNativeWindow::Run(int argc, char** argv) {
  // Natively on Wayland unless the user forces X11 (GDK_BACKEND=x11); the desktop
  // facilities make the same choice.
  gdk_set_allowed_backends(wayland::Active() ? "wayland,x11" : "x11");
  if (!gtk_init_check(&argc, &argv)) return Error("cannot open the display");
  marks::Mark("gtk-init");
  // Asks the display that really opened, since the allowed list "wayland,x11" may fall back to X11
  // even when Wayland looked active.
  onWayland_ = !GDK_IS_X11_DISPLAY(gdk_display_get_default());
  automation_ = g_strcmp0(g_getenv("VESK_AUTOMATION"), "1") == 0;
  // This moves options_ away, so from here on the options must be read through core_->Options().
  core_ = std::make_unique<WindowCore>(*this, std::move(options_));
  current_ = this;

  // A session manager asks before logging out; a plain desktop sends signals or
  // just takes the display away. Each of these keeps the settings.
  app_ = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  // Without registering with the session manager, "query-end" would not be emitted at log-out.
  g_object_set(app_, "register-session", TRUE, nullptr);
  g_signal_connect(app_, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(app_, "query-end", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkNativeWindow*>(self)->core_->OnSessionEnd();
                   }),
                   this);
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          static_cast<GtkNativeWindow*>(self)->core_->CloseForExit("signal");
          return G_SOURCE_CONTINUE;
        },
        this);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    previousIoHandler_ = XSetIOErrorHandler(OnDisplayLost);

  // GTK has parsed its own options already; the application sees none.
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_object_unref(app_);
  app_ = nullptr;
  if (status != 0) return Error("the window stopped with status " + std::to_string(status));
  return Error();
}

void GtkNativeWindow::OnActivate(GtkApplication* app, gpointer self) {
  auto* shell = static_cast<GtkNativeWindow*>(self);
  // "activate" can be emitted more than once; a second window would replace the pointers to the
  // first.
  if (shell->window_) return;
  shell->BuildWindow(app);
}

// The order matters: the tray and the configuration step come first, then the window, the view
// inside it, the window's signals, and only then the page load. What another thread sends through
// RunOnUi meanwhile waits until this method is back in the loop, when window_ and view_ are set.
void GtkNativeWindow::BuildWindow(GtkApplication* app) {
  marks::Mark("build-window");
  std::string_view png = AppIconPng();
  core_->SetTray(tray::NewNative(core_->TrayMenu(), {.iconPng = png}));
  marks::Mark("tray-created");

  // The configuration step runs while the web view starts.
  core_->Start();

  window_ = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window_), core_->Options().title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), core_->Options().width, core_->Options().height);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader) {
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, but the window takes its own reference, so the loader
      // can be released below. If decoding fails, the window simply keeps the default icon.
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }

  CreateView();
  g_signal_connect(
      window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        // The meanings are reversed: returning TRUE from "delete-event" stops GTK from destroying
        // the window, so a close the core allows must become FALSE.
        return static_cast<GtkNativeWindow*>(self)->core_->OnCloseRequested() ? FALSE : TRUE;
      }),
      this);
  // Events may still arrive while the process winds down; they must not reach a
  // destroyed view.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkNativeWindow*>(self);
                     shell->core_->OnWindowGone();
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

  // Needs the view from CreateView, because Navigate does nothing without one.
  core_->LoadPage();
  g_timeout_add_seconds(
      kShowAnywaySeconds,
      [](gpointer p) -> gboolean {
        // This timer is not cancelled when the page loads in time, so ShowFirstTime has to cope
        // with being called again.
        static_cast<GtkNativeWindow*>(p)->core_->ShowFirstTime();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Builds the context, message channel, settings and policies first, because the view takes several
// of them only at construction. Does nothing when a view exists or the window is gone, so it can
// be called again after DestroyView. It loads no page: a new view stays empty until Navigate.
void GtkNativeWindow::CreateView() {
  if (view_ || !window_) return;
  // A context of its own: when the view goes, its web and network processes end.
  WebKitWebContext* context = webkit_web_context_new();
  // One local page: no resource or page caches worth keeping, no spelling dictionaries.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
  // Schemes are registered per context, so this has to be repeated for each new view, before
  // anything loads.
  webkit_web_context_register_uri_scheme(context, kScheme, OnSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure, the page counts as a secure context and is not treated as mixed content.
  // CORS-enabled lets it fetch from its own scheme with cross-origin checks, as module scripts
  // need.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after "::" must equal the handler name registered below. Connecting first means no
  // message can arrive before someone listens.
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
        "document.querySelector('.card')",
        // An answer shows in a card.
        "[...document.querySelectorAll('.card .card-text')].some((t) => t.textContent.trim())");
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  // Speech plays as soon as it arrives, without a click first.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Only the variable's presence counts, so even VESK_DEVTOOLS=0 turns the tools on; VESK_CONSOLE
  // works the same way.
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
  // The view holds its own references. Dropping these leaves it as the last owner, which is what
  // lets DestroyView end the web processes.
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer self) -> gboolean {
                     log::Line("page load failed:", uri ? uri : "", error ? error->message : "");
                     // A failed load still shows the window, otherwise the user would see nothing
                     // until the timer. Returning FALSE lets WebKit show its own error page.
                     static_cast<GtkNativeWindow*>(self)->core_->ShowFirstTime();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* shell = static_cast<GtkNativeWindow*>(self);
                     // A page that closes itself takes the same path as the user's close button:
                     // gtk_window_close raises "delete-event", and the core decides.
                     if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer self) {
                     auto* shell = static_cast<GtkNativeWindow*>(self);
                     const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                           ? "out of memory"
                                           : "ended";
                     // Not inside the view's own signal: the view goes away.
                     shell->Post([shell, why] { shell->core_->OnViewFailed(why); });
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), view_);
  gtk_widget_show(view_);

}

void GtkNativeWindow::DestroyView() {
  if (!view_) return;
  // view_ is cleared and the signals are cut before the widget dies, so nothing fired during
  // teardown reaches the core and the view_ checks already see no view.
  GtkWidget* view = std::exchange(view_, nullptr);
  g_signal_handlers_disconnect_by_data(view, this);
  // The view holds the only reference to its context: both go, and their processes.
  gtk_widget_destroy(view);
}

void GtkNativeWindow::Center() {
  if (onWayland_) return;
  // Not on screen yet: the toolkit centres it as it maps, at the size it maps with.
  if (!gtk_widget_get_mapped(window_)) {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* w = gtk_widget_get_window(window_);
  // Uses the monitor the window is on, and the first one if none is found, so a window on a second
  // screen is centred there.
  GdkMonitor* monitor =
      w ? gdk_display_get_monitor_at_window(display, w) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  // Right after Resize, GTK still reports the old size, and centring with it would leave the
  // window off centre once it grows.
  if (pendingWidth_) {
    width = pendingWidth_;
    height = pendingHeight_;
  }
  // For an 800x600 window in a 1920x1040 area at (0, 40), x is 0 + 1120 / 2 = 560 and y is 40 +
  // 440 / 2 = 260. A window larger than the area sticks out equally on both sides.
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
}

// Runs for moves as well as size changes. With a resize from 800x600 to 1000x700 pending, an event
// still at 800x600 is only a move and keeps it; 1000x700, or a different size such as 900x700,
// clears it. Returning FALSE lets GTK handle the event too.
gboolean GtkNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* shell = static_cast<GtkNativeWindow*>(self);
  shell->core_->OnGeometryChanged();
  if (shell->pendingWidth_) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(shell->window_), &w, &h);
    // Done, or changed to something else (the window manager's or the user's size).
    if ((w == shell->pendingWidth_ && h == shell->pendingHeight_) ||
        (w != shell->resizedFromWidth_ || h != shell->resizedFromHeight_))
      shell->pendingWidth_ = shell->pendingHeight_ = 0;
  }
  return FALSE;
}

void GtkNativeWindow::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkNativeWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) shell->core_->OnLoadStarted();
  if (event == WEBKIT_LOAD_FINISHED) {
    marks::Mark("load-finished");
    shell->core_->ShowFirstTime();
  }
}

gboolean GtkNativeWindow::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  // Response decisions and other types are left to WebKit's default handling by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (static_cast<GtkNativeWindow*>(self)->core_->AllowNavigation(
          uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
    return FALSE;
  // The core has already dealt with the address, so the view only has to drop it. TRUE tells
  // WebKit that the decision has been made here.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkNativeWindow::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r,
                                      gpointer self) {
  auto* shell = static_cast<GtkNativeWindow*>(self);
  // The message carries no address of its own, so the view's current one stands as its source. It
  // is empty when there is no view.
  const char* source =
      shell->view_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(shell->view_)) : nullptr;
  JSCValue* value = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(value)) {
    shell->core_->OnPageMessage(source ? source : "", std::nullopt);
    return;
  }
  char* text = jsc_value_to_string(value);
  // The core gets a view of text, which is freed right after the call, so whatever it keeps beyond
  // that must be a copy.
  shell->core_->OnPageMessage(source ? source : "", std::string_view(text));
  g_free(text);
}

void GtkNativeWindow::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (marks::Enabled())
    marks::Mark(std::string("request-") + webkit_uri_scheme_request_get_path(request));
  const EmbeddedFile* file = static_cast<GtkNativeWindow*>(self)->core_->PageFile(uri ? uri : "");
  // The core finds no file both for an unknown path and for an address outside the page's origin;
  // either way the request must be finished, or the page would wait for it.
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the file's bytes in place and does not copy them, so they must outlive the
  // response.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
  if (file->gzip) {
    GZlibDecompressor* inflate = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* packed = stream;
    // The view receives the unpacked bytes, so the length given to the response below has to be
    // the unpacked size, not that of the stored data. The converter stream keeps its own
    // references to both inputs.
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
  for (const auto& [name, value] : WindowCore::PageHeaders(*file))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkNativeWindow::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vesk-translator");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its view through this signal, so without the handler a driver would have
  // no page to work on.
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateView), self);
}

WebKitWebView* GtkNativeWindow::OnAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  // The driver works on the one window there is.
  return WEBKIT_WEB_VIEW(static_cast<GtkNativeWindow*>(self)->view_);
}

// Xlib calls this on whichever thread noticed the broken connection. The lock is held during the
// save, so a second thread cannot end the process while the first is still writing, and saved lets
// only the first one do it.
int GtkNativeWindow::OnDisplayLost(Display* display) {
  // The desktop session went away with the display: keep the settings with the
  // last known geometry, then let the toolkit end the process. Every thread with
  // its own connection lands here; the others wait until the save is done.
  static std::mutex mu;
  static bool saved = false;
  {
    std::lock_guard lock(mu);
    if (GtkNativeWindow* shell = current_; shell && !saved) {
      saved = true;
      shell->core_->OnDisplayLost();
    }
  }
  if (previousIoHandler_) return previousIoHandler_(display);
  // Reached when there was no earlier handler or it returned. Ending this way skips destructors
  // and exit handlers, which might still use the lost display.
  std::_Exit(1);
}

}  // namespace

Error Run(WindowOptions options) {
  // Background tasks hold the shell as their context until the process ends,
  // so it is never destroyed.
  auto* shell = new GtkNativeWindow(std::move(options));
  int argc = 1;
  // GTK takes a writable, null-terminated argument list, hence an array and not a string literal.
  // The program's real arguments are not passed on.
  char name[] = "vesk-translator";
  char* args[] = {name, nullptr};
  char** argv = args;
  return shell->Run(argc, argv);
}

}  // namespace vesk::shell
