#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/log.h"
#include "backend/utils/soft/soft.h"
#include "backend/utils/soft/soft_wayland.h"

namespace vesk::soft {
namespace {

// Plain XCB on a connection of our own: a window that vanishes between two
// queries gives an error reply here instead of reaching a process-wide Xlib
// error handler that the window toolkit owns.
class X11Source final : public Source {
 public:
  ~X11Source() override {
    if (conn_) xcb_disconnect(conn_);
  }

  AppName Describe(std::uint64_t window) override {
    AppName app;
    if (!Open()) return app;
    xcb_window_t target = window ? static_cast<xcb_window_t>(window) : Foreground();
    std::optional<std::uint32_t> pid;
    if (target) {
      if (const xcb_window_t client = ClientOf(target)) {
        target = client;
        pid = Cardinal(client, net_wm_pid_);
      }
      app.displayName = ClassName(target);
    }
    if (!pid) {
      log::Line("错误:", "no process owns window", target);
      pid = 0;
    }
    app.own = *pid != 0 && *pid == static_cast<std::uint32_t>(getpid());
    app.name = ExecutableName(*pid);
    return app;
  }

  std::vector<AppName> Running() override {
    std::vector<AppName> apps;
    if (!Open()) return apps;
    auto clients = Longs(root_, client_list_, XCB_ATOM_WINDOW);
    if (!clients) return apps;
    for (std::uint32_t w : *clients) apps.push_back(Describe(w));
    return apps;
  }

 private:
  bool Open() {
    if (conn_ && !xcb_connection_has_error(conn_)) return true;
    if (conn_) xcb_disconnect(conn_);
    int screen = 0;
    conn_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(conn_)) {
      log::Line("soft:", "cannot open the X display");
      xcb_disconnect(conn_);
      conn_ = nullptr;
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    wm_check_ = Atom("_NET_SUPPORTING_WM_CHECK");
    active_ = Atom("_NET_ACTIVE_WINDOW");
    net_wm_pid_ = Atom("_NET_WM_PID");
    client_list_ = Atom("_NET_CLIENT_LIST");
    return true;
  }

  xcb_atom_t Atom(const char* name) {
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  // The property's 32-bit items; none when the window or the property is missing.
  std::optional<std::vector<std::uint32_t>> Longs(xcb_window_t w, xcb_atom_t prop,
                                                  xcb_atom_t type) {
    xcb_generic_error_t* error = nullptr;
    auto cookie = xcb_get_property(conn_, 0, w, prop, type, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, &error);
    std::free(error);
    if (!reply) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> out;
    if (reply->format == 32 && reply->type == type) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      out.emplace(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }

  std::optional<std::uint32_t> Cardinal(xcb_window_t w, xcb_atom_t prop) {
    auto v = Longs(w, prop, XCB_ATOM_CARDINAL);
    if (!v || v->empty()) return std::nullopt;
    return v->front();
  }

  std::optional<xcb_window_t> WindowProp(xcb_window_t w, xcb_atom_t prop) {
    auto v = Longs(w, prop, XCB_ATOM_WINDOW);
    if (!v || v->empty()) return std::nullopt;
    return v->front();
  }

  std::string ClassName(xcb_window_t w) {
    xcb_generic_error_t* error = nullptr;
    auto cookie = xcb_get_property(conn_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, &error);
    std::free(error);
    if (!reply) return {};
    std::string raw(static_cast<const char*>(xcb_get_property_value(reply)),
                    xcb_get_property_value_length(reply));
    std::free(reply);
    // "instance\0class\0": the class is the application's name.
    const std::size_t nul = raw.find('\0');
    if (nul == std::string::npos) return raw;
    std::string cls = raw.substr(nul + 1);
    if (const std::size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return cls.empty() ? raw.substr(0, nul) : cls;
  }

  // The window manager's active window counts only while its check window lives:
  // a stale root property left by a window manager that has gone says nothing.
  xcb_window_t Foreground() {
    if (auto check = WindowProp(root_, wm_check_); check && *check) {
      auto self = WindowProp(*check, wm_check_);
      if (self && *self == *check) {
        auto active = WindowProp(root_, active_);
        if (active && *active) return *active;
      }
    }
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    if (!focus) return 0;
    const xcb_window_t w = focus->focus;
    std::free(focus);
    // None and PointerRoot name no window.
    return w > 1 ? w : 0;
  }

  // Walks from a window (for the focus, often a child of the toplevel) up to the
  // first one that carries a process id.
  xcb_window_t ClientOf(xcb_window_t w) {
    for (int depth = 0; w && w != root_ && depth < 32; ++depth) {
      if (Cardinal(w, net_wm_pid_)) return w;
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
      if (!tree) return 0;
      w = tree->parent;
      std::free(tree);
    }
    return 0;
  }

  static std::string ExecutableName(std::uint32_t pid) {
    if (pid == 0) {
      log::Line("err:", "no process");
      return {};
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0) {
      log::Line("err:", link, std::strerror(errno));
      return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    // The link of a replaced executable (a package upgrade) ends in " (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
    const std::size_t slash = buf.rfind('/');
    return slash == std::string::npos ? buf : buf.substr(slash + 1);
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t wm_check_ = XCB_ATOM_NONE, active_ = XCB_ATOM_NONE, net_wm_pid_ = XCB_ATOM_NONE;
  xcb_atom_t client_list_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<Source> NewNative() {
  // Without the compositor's toplevel list, XWayland still names X programs.
  if (wayland::Connection* c = wayland::Shared(); c && c->Toplevels())
    return NewWayland(*c, wayland::kOwnAppId);
  return std::make_unique<X11Source>();
}

}  // namespace vesk::soft
