#pragma once
// Left-button poller: samples the button's key-state word every 100 ms and queues
// every change for the selection watcher.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/common/blocking_queue.h"

namespace vesk::mouse {

// A change of the left button.
struct State {
  std::string Key = "left";
  bool Down = false;
  bool operator==(const State&) const = default;
};

using Queue = BlockingQueue<State>;

inline constexpr std::chrono::milliseconds kInterval{100};
// How often a paused poller looks whether it is wanted again.
inline constexpr std::chrono::milliseconds kPausedInterval{1000};
inline constexpr std::size_t kQueueCapacity = 10;

// The OS key-state word of the left button, as the Windows key-state query gives
// it: negative while the button is down, the low bit flipped on every press. A
// click shorter than the sampling interval still changes the word.
class KeyState {
 public:
  virtual ~KeyState() = default;
  virtual std::int16_t LeftButton() = 0;
};

// The platform's key-state source (one per caller; sampled from one thread).
std::unique_ptr<KeyState> NewNative();

// Compares each sample with the last one (the whole word, not only its sign).
class Sampler {
 public:
  explicit Sampler(KeyState& source) : source_(source) {}
  std::optional<State> Sample();
  // Takes the source's state as the last one seen, without an event: after a
  // pause, a change made meanwhile is not reported late.
  void Resync() { last_ = source_.LeftButton(); }

 private:
  KeyState& source_;
  std::int16_t last_ = 0;
};

// Waits, samples, queues, until stop() answers true (checked after each wait).
// The waiting is injected so timing can be tested without a real clock. While
// wanted() answers false the source is not read at all (no display round trip).
void RunListener(Queue& queue, KeyState& source,
                 const std::function<void(std::chrono::milliseconds)>& wait,
                 const std::function<bool()>& stop,
                 const std::function<bool()>& wanted = [] { return true; });

// The poller on the platform's source, until stop is requested; it reads the
// source only while wanted() answers true.
void Poll(Queue& queue, std::stop_token stop, const std::function<bool()>& wanted);

}  // namespace vesk::mouse
