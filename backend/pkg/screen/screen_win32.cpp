#include <memory>

#include "backend/pkg/screen/screen.h"

namespace vesk::screen {
namespace {

// No overlay on Windows yet: the screenshot hotkeys say recognition is unavailable.
class Unavailable final : public Selector {
 public:
  Result<std::optional<Shot>> SelectRegion(std::stop_token, const std::function<void()>&) override {
    return Error(ocr::kUnavailable);
  }
};

}  // namespace

std::unique_ptr<Selector> NewNative() { return std::make_unique<Unavailable>(); }

}  // namespace vesk::screen
