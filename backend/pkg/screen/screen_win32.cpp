#include "backend/pkg/screen/screen.h"

namespace vesk::screen {

Result<std::optional<Shot>> SelectRegion(std::stop_token, const std::function<void()>&) {
  return Error(ocr::kUnavailable);
}

}  // namespace vesk::screen
