/*
 * Turns two drag corners into a clipped box and forwards region selection to the process's shared
 * Selector.
 */
#include "backend/pkg/screen/screen.h"

#include <algorithm>
#include <utility>

#include "backend/common/native.h"

namespace vesk::screen {

Rect Span(int x0, int y0, int x1, int y1, const Rect& bounds) {
  // Corners may come in any order: (50,40) and (10,-5) in a 100 by 100 area at 0,0 give {10, 0,
  // 40, 40}.
  const int left = std::clamp(std::min(x0, x1), bounds.x, bounds.x + bounds.width);
  const int top = std::clamp(std::min(y0, y1), bounds.y, bounds.y + bounds.height);
  const int right = std::clamp(std::max(x0, x1), bounds.x, bounds.x + bounds.width);
  const int bottom = std::clamp(std::max(y0, y1), bounds.y, bounds.y + bounds.height);
  return {left, top, right - left, bottom - top};
}

Selector& Native() { return native::Shared<Selector>(NewNative); }

Result<std::optional<Shot>> SelectRegion(std::stop_token stop, const std::function<void()>& shown) {
  return Native().SelectRegion(std::move(stop), shown);
}

}  // namespace vesk::screen
