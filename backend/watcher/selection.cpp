/*
 * Follows the change count of a selection source and reads a selection's text once it has stopped
 * growing.
 */
#include "backend/watcher/selection.h"

namespace vesk::watcher {

std::optional<std::string> SettledRead(SelectionSource& source, std::uint64_t seen,
                                       const Sleep& sleep) {
  sleep(kSettle);
  std::optional<std::string> text = source.Read();
  for (int i = 0; text && i < kSettleReads; ++i) {
    sleep(kSettle);
    if (source.Changes() != seen) return std::nullopt;
    // Reads of "he", "hello" and "hello" end the loop at the third. A failed read makes text
    // empty, which ends it too.
    std::optional<std::string> again = source.Read();
    if (again == text) break;
    text = std::move(again);
  }
  return text;
}

void FollowSelection(SelectionSource& source, std::stop_token stop,
                     const std::function<void(std::uint64_t)>& onChange) {
  std::uint64_t seen = source.Changes();
  while (!stop.stop_requested()) {
    seen = source.Wait(seen, stop);
    // Wait also returns on a stop, which must not be reported as a change.
    if (stop.stop_requested()) break;
    onChange(seen);
  }
}

}  // namespace vesk::watcher
