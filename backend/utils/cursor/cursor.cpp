#include "backend/utils/cursor/cursor.h"

#include <mutex>

namespace vesk::cursor {
namespace {

// Serialises the callers of one platform source.
class Locked final : public Source {
 public:
  Result<Info> GetCursorInfo() override {
    std::lock_guard lock(mu_);
    return inner_->GetCursorInfo();
  }
  bool IsIBeam(std::uint64_t handle) override {
    std::lock_guard lock(mu_);
    return inner_->IsIBeam(handle);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Source> inner_ = NewSource();
};

}  // namespace

Source& Native() {
  static Locked source;
  return source;
}

Result<Info> GetCursorInfo() { return Native().GetCursorInfo(); }

}  // namespace vesk::cursor
