#pragma once
// Snapshot of the mouse cursor (position, hotspot, the handle of its image) and
// the platform's test whether that image is the text-select (I-beam) cursor.
#include <cstdint>
#include <memory>

#include "backend/common/error.h"
#include "backend/utils/mouse/mouse.h"

namespace vesk::cursor {

inline constexpr char kErrInfo[] = "获取光标信息失败";
inline constexpr char kErrShape[] = "获取光标形状失败";

struct Point {
  int X = 0;
  int Y = 0;
};

struct Info {
  int XHotSpot = 0;
  int YHotSpot = 0;
  int Flags = 1;
  cursor::Point Point;
  // The current cursor image (a cursor handle on Windows, the cursor serial on X11).
  std::uint64_t Hwnd = 0;
};

// A button change with the snapshot taken for it.
struct State {
  Info info;
  mouse::State event;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual Result<Info> GetCursorInfo() = 0;
  // Whether the image with this handle is the system's I-beam.
  virtual bool IsIBeam(std::uint64_t handle) = 0;
};

// The platform's cursor source.
std::unique_ptr<Source> NewNative();

// The process-wide platform source (safe from any thread), or a test's
// native::Replacement<Source>.
Source& Native();

Result<Info> GetCursorInfo();

}  // namespace vesk::cursor
