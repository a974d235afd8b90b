#pragma once
// The one shape of a platform facility (clipboard, key injection, the transport ...):
//
//   - a small interface I in the facility's header;
//   - `std::unique_ptr<I> NewNative()`, defined once per platform in the facility's
//     `_x11` / `_linux` / `_win32` file (the file suffix is the only platform switch);
//   - `I& Native()`, the process's shared instance: `native::Shared<I>(NewNative)`;
//   - tests put their own implementation in place with `native::Replacement<I>`.
//
// Where the platform's calls must not overlap, the shared instance is wrapped in a
// class that forwards each method through `native::Serialised<I>::Call`.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk::native {

template <class I>
inline std::atomic<I*> g_replacement{nullptr};

// The replacement when a test has put one in place, else the platform's instance,
// made by make on first use and kept for the life of the process (threads of
// other parts may still use it while the process ends).
template <class I>
I& Shared(std::unique_ptr<I> (*make)()) {
  if (I* replaced = g_replacement<I>.load()) return *replaced;
  static I* const platform = make().release();
  return *platform;
}

// Puts an implementation in place of the platform's for the life of this object.
template <class I>
class Replacement {
 public:
  explicit Replacement(I& instead) : previous_(g_replacement<I>.exchange(&instead)) {}
  ~Replacement() { g_replacement<I>.store(previous_); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

 private:
  I* previous_;
};

// One instance whose calls run one at a time.
template <class I>
class Serialised {
 public:
  explicit Serialised(std::unique_ptr<I> inner) : inner_(std::move(inner)) {}

  template <class R, class... P, class... A>
  R Call(R (I::*method)(P...), A&&... args) {
    std::lock_guard lock(mu_);
    return ((*inner_).*method)(std::forward<A>(args)...);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<I> inner_;
};

}  // namespace vesk::native
