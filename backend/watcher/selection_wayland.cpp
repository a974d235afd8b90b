/*
 * Adapts the shared Wayland connection to the selection source interface: the change count and the
 * waiting come from the connection, the text from the clipboard.
 */
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/pkg/wayland/wayland.h"
#include "backend/watcher/selection.h"

namespace vesk::watcher {
namespace {

class PrimarySource final : public SelectionSource {
 public:
  explicit PrimarySource(wayland::Connection& c) : c_(c) {}
  std::uint64_t Changes() override { return c_.PrimaryChanges(); }
  std::uint64_t Wait(std::uint64_t seen, std::stop_token stop) override {
    return c_.WaitPrimary(seen, stop);
  }
  // The clipboard on this connection hands out PRIMARY as the selection.
  std::optional<std::string> Read() override { return pasteboard::Native().Selection(); }

 private:
  // Borrowed, not owned: the connection has to outlive this source.
  wayland::Connection& c_;
};

}  // namespace

std::unique_ptr<SelectionSource> NewSelectionSource() {
  wayland::Connection* c = wayland::Shared();
  // Null tells the caller to watch the mouse instead, so a missing connection is no error here.
  if (!c || !c->DataControl()) return nullptr;
  return std::make_unique<PrimarySource>(*c);
}

}  // namespace vesk::watcher
