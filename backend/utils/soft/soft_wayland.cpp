#include "backend/utils/soft/soft_wayland.h"

#include <cerrno>
#include <utility>

namespace vesk::soft {
namespace {

class WaylandSource final : public Source {
 public:
  WaylandSource(wayland::Connection& c, std::string own) : c_(c), own_(std::move(own)) {}

  // Only the focused application can be named: Wayland has no window handles.
  AppName Describe(std::uint64_t window) override {
    if (window != 0) return {};
    std::optional<wayland::Focus> focus = c_.Focused();
    if (!focus || focus->appId.empty()) return {};
    // The id stands for both names; rules are matched in normal form either way.
    // GTK names our windows by the program's file name; a desktop file may give the
    // application id instead.
    const bool own = focus->appId == own_ || focus->appId == program_invocation_short_name;
    return AppName{focus->appId, focus->appId, own};
  }

 private:
  wayland::Connection& c_;
  std::string own_;
};

}  // namespace

std::unique_ptr<Source> NewWayland(wayland::Connection& connection, std::string ownAppId) {
  return std::make_unique<WaylandSource>(connection, std::move(ownAppId));
}

}  // namespace vesk::soft
