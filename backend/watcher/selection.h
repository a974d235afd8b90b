#pragma once
// Translation by selection where the desktop itself reports each new selection
// (Wayland's PRIMARY through data-control) instead of the mouse being watched.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vesk::watcher {

class SelectionSource {
 public:
  virtual ~SelectionSource() = default;
  // How many times the selection has changed owner so far.
  virtual std::uint64_t Changes() = 0;
  // Waits until Changes() differs from seen, or stop; the count then.
  virtual std::uint64_t Wait(std::uint64_t seen, std::stop_token stop) = 0;
  // The selection's text; nothing when it could not be read.
  virtual std::optional<std::string> Read() = 0;
};

// The platform's source; null where selections are seen through the mouse (X11,
// Windows, a Wayland desktop without data-control).
std::unique_ptr<SelectionSource> NewSelectionSource();

using Sleep = std::function<void(std::chrono::milliseconds)>;

// How long a selection must stay the same to count as made: the owner announces
// it when the drag starts and serves whatever is selected at each read.
inline constexpr std::chrono::milliseconds kSettle{300};
// A drag held longer than this is read as it is then.
inline constexpr int kSettleReads = 10;

// Reads the selection until two reads a settle apart agree; nothing when a read
// failed or the selection changed owner meanwhile (the next change is handled).
std::optional<std::string> SettledRead(SelectionSource& source, std::uint64_t seen,
                                       const Sleep& sleep);

// Calls onChange with the count for every change (changes coming faster than
// onChange returns are taken together) until stop.
void FollowSelection(SelectionSource& source, std::stop_token stop,
                     const std::function<void(std::uint64_t)>& onChange);

}  // namespace vesk::watcher
