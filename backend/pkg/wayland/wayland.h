#pragma once
// Native Wayland sessions (Linux only): whether this process runs on one, and the
// compositor's own protocols that stand in for what X11 lets any client do: the
// PRIMARY selection and the clipboard through data-control, the focused application
// through the foreign-toplevel list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/common/error.h"

namespace vesk::wayland {

// True when the window runs on GTK's Wayland backend: WAYLAND_DISPLAY is set and
// GDK_BACKEND does not put another backend first. The facilities choose their
// Wayland implementations by it.
bool Active();
// The same from the two variables' values (null: unset).
bool ActiveFor(const char* waylandDisplay, const char* gdkBackend);

// The application id our windows carry (the GTK application's id).
inline constexpr const char* kOwnAppId = "org.vesk.Translator";

// The application of the activated toplevel, as the compositor names it.
struct Focus {
  std::string appId;
  std::string title;
};

// One client connection of our own to the compositor, served by a thread of its
// own (independent of GTK's), so the selection can be read without our window
// having the keyboard focus.
class Connection {
 public:
  virtual ~Connection() = default;
  // The compositor offers data-control (PRIMARY and the clipboard for any client).
  virtual bool DataControl() const = 0;
  // The compositor lists toplevels with their state (the focused application).
  virtual bool Toplevels() const = 0;

  // The selection's text: "" when there is none or it holds no text; nothing when
  // it cannot be read (no data-control) or its owner did not answer within timeout.
  virtual std::optional<std::string> ReadPrimary(std::chrono::milliseconds timeout) = 0;
  virtual std::optional<std::string> ReadClipboard(std::chrono::milliseconds timeout) = 0;
  // Owns the clipboard with data until another client takes it, offered as the
  // text types, or as mimeType when one is given.
  virtual Error SetClipboard(const std::string& data, const std::string& mimeType = {}) = 0;

  // How many times PRIMARY has changed owner since the connection was made.
  virtual std::uint64_t PrimaryChanges() const = 0;
  // Waits until PRIMARY has changed more often than seen, or stop; the count then.
  virtual std::uint64_t WaitPrimary(std::uint64_t seen, std::stop_token stop) = 0;

  // The activated toplevel; nothing when the compositor does not say (no list,
  // or none activated).
  virtual std::optional<Focus> Focused() const = 0;
};

// The process's connection, made on first use; null when not on Wayland or the
// compositor cannot be reached.
Connection* Shared();
// A new connection to the compositor of WAYLAND_DISPLAY (tests make their own).
std::unique_ptr<Connection> Connect();

}  // namespace vesk::wayland
