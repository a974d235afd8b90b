#include "backend/shell/placement.h"

namespace vesk::shell {

std::optional<Rect> StoredPlace(const Rect& stored, const std::vector<Rect>& workAreas) {
  if (stored.width <= 0 || stored.height <= 0) return std::nullopt;
  // In 64 bits: a stored document may carry coordinates near the int limits.
  const long long right = static_cast<long long>(stored.x) + stored.width;
  const long long bottom = static_cast<long long>(stored.y) + stored.height;
  for (const Rect& a : workAreas) {
    if (stored.x >= a.x && stored.y >= a.y && right <= static_cast<long long>(a.x) + a.width &&
        bottom <= static_cast<long long>(a.y) + a.height)
      return stored;
  }
  return std::nullopt;
}

}  // namespace vesk::shell
