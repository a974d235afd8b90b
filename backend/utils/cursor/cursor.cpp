/*
 * Sends cursor queries through one process-wide source, whose wrapper passes them on to a single
 * serialised platform source.
 */
#include "backend/utils/cursor/cursor.h"

#include "backend/common/native.h"

namespace vesk::cursor {
namespace {

// The platform's connection serves one query at a time.
class Locked final : public Source {
 public:
  Result<Info> GetCursorInfo() override { return inner_.Call(&Source::GetCursorInfo); }
  // Must reach the same instance as GetCursorInfo: on X11 that call records the verdict looked up
  // here.
  bool IsIBeam(std::uint64_t handle) override { return inner_.Call(&Source::IsIBeam, handle); }

 private:
  native::Serialised<Source> inner_{NewNative()};
};

std::unique_ptr<Source> NewLocked() { return std::make_unique<Locked>(); }

}  // namespace

Source& Native() { return native::Shared<Source>(NewLocked); }

Result<Info> GetCursorInfo() { return Native().GetCursorInfo(); }

}  // namespace vesk::cursor
