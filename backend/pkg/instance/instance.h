#pragma once
// One running program per user session: the first start keeps a claim and
// listens; a later start asks it to show its window and then ends.
#include <functional>
#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::instance {

// Held by the first start for as long as it runs; dropping it lets the next start be first.
class Claim {
 public:
  virtual ~Claim() = default;
};

struct Outcome {
  // Set when this start is the first one.
  std::unique_ptr<Claim> claim;
  // True when a running program took the hand-over: this start should end with status 0.
  bool handedOver = false;
  // Neither of the above: why uniqueness could not be set up.
  Error err;
};

// key names the program (tests use keys of their own). onActivate runs on a
// background thread each time a later start hands over.
Outcome Acquire(const std::string& key, std::function<void()> onActivate);

}  // namespace vesk::instance
