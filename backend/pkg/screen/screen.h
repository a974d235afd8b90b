#pragma once
// Region selection: the screen frozen under an overlay where the user draws a box.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "backend/common/error.h"
#include "backend/pkg/ocr/ocr.h"

namespace vesk::screen {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A selected region in screen pixels and its pixels from the frozen capture.
struct Shot {
  Rect rect;
  ocr::Image image;
};

// A box with a side shorter than this is no selection: the overlay stays up.
inline constexpr int kMinSide = 8;

// The box spanned by two corners, clipped to bounds.
Rect Span(int x0, int y0, int x1, int y1, const Rect& bounds);

// The overlay of this platform (the facility shape of common/native.h).
class Selector {
 public:
  virtual ~Selector() = default;
  // Captures every monitor, then shows the capture dimmed on the monitor under the
  // pointer and waits: a drag selects (the box shown bright with its size), mouse-up
  // or Enter accepts, Esc or a right click cancels. shown is called once the overlay
  // is up and has the pointer and keyboard. Nothing when cancelled or stopped.
  virtual Result<std::optional<Shot>> SelectRegion(std::stop_token stop,
                                                   const std::function<void()>& shown) = 0;
};

std::unique_ptr<Selector> NewNative();
// The process's, or a test's native::Replacement<Selector>; SelectRegion uses it.
Selector& Native();

Result<std::optional<Shot>> SelectRegion(std::stop_token stop,
                                         const std::function<void()>& shown = {});

}  // namespace vesk::screen
