#include "backend/pkg/pasteboard/pasteboard_wayland.h"

#include <chrono>

namespace vesk::pasteboard {
namespace {

// An owner must answer within this time, as on X11.
constexpr std::chrono::milliseconds kAnswer{300};

class WaylandClipboard final : public Clipboard {
 public:
  explicit WaylandClipboard(wayland::Connection& c) : c_(c) {}

  std::string GetText() override { return ReadText().value_or(std::string()); }
  std::optional<std::string> ReadText() override {
    auto text = c_.ReadClipboard(kAnswer);
    if (!text) return std::nullopt;
    return Normalise(*text);
  }
  Error SetContent(const std::string& text) override {
    // As on X11: a text holding NUL empties the clipboard.
    return c_.SetClipboard(text.find('\0') == std::string::npos ? text : std::string());
  }
  Error SetImage(const std::string& png) override { return c_.SetClipboard(png, "image/png"); }
  std::optional<std::string> Selection() override {
    auto text = c_.ReadPrimary(kAnswer);
    if (!text) return std::nullopt;
    return Normalise(*text);
  }

 private:
  wayland::Connection& c_;
};

}  // namespace

std::unique_ptr<Clipboard> NewWayland(wayland::Connection& connection) {
  return std::make_unique<WaylandClipboard>(connection);
}

}  // namespace vesk::pasteboard
