// The floor for the start-up and memory figures: the least a GTK 3 + WebKitGTK
// window can do, shown at once, with a one-field page from a custom scheme and
// the program's rendering settings. It prints the same marks as the program
// (VESK_BENCH_MARKS) and runs until it gets SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "backend/shell/marks.h"

namespace {

// The script path is resolved against the page's address, so it comes back through
// OnSchemeRequest. "defer" runs it after parsing, when the field it focuses exists.
constexpr const char* kPage =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>floor</title>"
    "<script src=\"/main.js\" defer></script></head>"
    "<body><label>Text <input id=\"field\" type=\"text\"></label></body></html>";
constexpr const char* kScript = "document.getElementById('field').focus();";

// Serves both resources of the scheme: "/main.js" gets the script and any other path gets the
// page.
void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  // Keeps the mark to the first request, which is the page itself; the script's request follows
  // later.
  static bool first = true;
  if (first) vesk::marks::Mark("page-request");
  first = false;
  const bool script = std::strcmp(webkit_uri_scheme_request_get_path(request), "/main.js") == 0;
  const char* body = script ? kScript : kPage;
  // No destroy function is given because the stream doesn't copy the bytes: both bodies are
  // constants that outlive it.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, std::strlen(body), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                   script ? "text/javascript" : "text/html");
  // The request keeps its own reference to the stream, so ours is dropped here.
  g_object_unref(stream);
}

void OnMark(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(value)) return;
  // The string is newly allocated for the caller and has to be freed with g_free.
  char* name = jsc_value_to_string(value);
  vesk::marks::Mark(name);
  g_free(name);
}

}  // namespace

int main(int argc, char** argv) {
  // Placed before gtk_init so that the toolkit's own start-up falls after this mark.
  vesk::marks::Mark("main");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", OnSchemeRequest, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Without marks the page runs with no injected script or message handler, so they don't weigh on
  // the floor figures.
  if (vesk::marks::Enabled()) {
    // Connected before the handler is registered, so no message can arrive unheard. The detail
    // after "::" has to be the same name as kHandler.
    g_signal_connect(content, "script-message-received::veskMark", G_CALLBACK(OnMark), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, vesk::marks::kHandler);
    // The condition handed to the script becomes true once main.js has put the focus in the field.
    const std::string source =
        vesk::marks::PageScript("document.activeElement && document.activeElement.id === 'field'");
    // Injected at document start, so it is in place before the page's own script runs.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context and the content manager can only be set at construction, so the view is built
  // through g_object_new with all three objects.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, nullptr));
  // The view holds its own references from here on.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 620);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  // Returning FALSE lets the event reach other handlers.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     vesk::marks::Mark("window-mapped");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) vesk::marks::Mark("load-finished");
                   }),
                   nullptr);
  // GLib calls this from the main loop rather than inside the signal handler, so calling GTK is
  // allowed. Leaving gtk_main lets main return 0 normally.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);

  // Loading starts only after the signals are connected, so no mark is missed.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
