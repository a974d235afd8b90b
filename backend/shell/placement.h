#pragma once
// Where a window opens again: at its stored place when that is still wholly on a
// screen (screens change between runs), else nowhere in particular.
#include <optional>
#include <vector>

namespace vesk::shell {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The stored rectangle when it lies wholly inside one of the work areas; none
// (centre the window) when it does not or has no size.
std::optional<Rect> StoredPlace(const Rect& stored, const std::vector<Rect>& workAreas);

}  // namespace vesk::shell
