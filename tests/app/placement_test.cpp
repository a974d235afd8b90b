// Where the window opens again, for stored rectangles against the screens' work areas.
#include "backend/shell/placement.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

namespace vesk::shell {
namespace {

TEST(StoredPlace, KeptOnlyWhenWhollyOnOneScreen) {
  // Two screens side by side; the left one has a panel at the top.
  const std::vector<Rect> screens{{0, 30, 1280, 994}, {1280, 0, 1920, 1080}};
  struct Case {
    const char* what;
    Rect stored;
    bool kept;
  };
  const Case cases[] = {
      {"inside the first screen", {100, 100, 300, 620}, true},
      {"touching the first screen's edges", {0, 30, 1280, 994}, true},
      {"inside the second screen", {2000, 200, 300, 620}, true},
      {"under the panel", {100, 10, 300, 620}, false},
      {"across both screens", {1200, 100, 300, 620}, false},
      {"off the right end", {3100, 100, 300, 620}, false},
      {"left of everything", {-50, 100, 300, 620}, false},
      {"below the first screen", {100, 500, 300, 620}, false},
      {"no size", {100, 100, 0, 620}, false},
      {"negative size", {100, 100, 300, -1}, false},
      {"coordinates near the limits", {INT_MAX - 10, 100, 300, 620}, false},
  };
  for (const Case& c : cases) {
    const std::optional<Rect> place = StoredPlace(c.stored, screens);
    EXPECT_EQ(place.has_value(), c.kept) << c.what;
    if (place) {
      EXPECT_EQ(*place, c.stored) << c.what;
    }
  }
  EXPECT_FALSE(StoredPlace({0, 0, 10, 10}, {})) << "no screens known";
}

}  // namespace
}  // namespace vesk::shell
