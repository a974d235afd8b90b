// The global cursor and its image's hotspot; the system I-beam is recognised by
// its shared handle, which every application that shows it hands out.
#include <windows.h>

#include "backend/utils/cursor/cursor.h"

namespace vesk::cursor {
namespace {

class Win32Source final : public Source {
 public:
  // LoadCursor of a system cursor returns a shared handle that is never freed.
  Win32Source() : ibeam_(LoadCursorA(nullptr, IDC_IBEAM)) {}

  Result<Info> GetCursorInfo() override {
    CURSORINFO ci{};
    ci.cbSize = sizeof ci;
    if (!::GetCursorInfo(&ci)) return Error(kErrInfo);
    ICONINFO ii{};
    if (!GetIconInfo(ci.hCursor, &ii)) return Error(kErrShape);
    // The query hands us copies of the image's bitmaps.
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    Info info;
    info.XHotSpot = static_cast<int>(ii.xHotspot);
    info.YHotSpot = static_cast<int>(ii.yHotspot);
    info.Flags = 1;
    info.Point = {ci.ptScreenPos.x, ci.ptScreenPos.y};
    info.Hwnd = reinterpret_cast<std::uintptr_t>(ci.hCursor);
    return info;
  }

  bool IsIBeam(std::uint64_t handle) override {
    return ibeam_ && handle == reinterpret_cast<std::uintptr_t>(ibeam_);
  }

 private:
  HCURSOR ibeam_;
};

static_assert(sizeof(CURSORINFO) == 24);

}  // namespace

std::unique_ptr<Source> NewNative() { return std::make_unique<Win32Source>(); }

}  // namespace vesk::cursor
