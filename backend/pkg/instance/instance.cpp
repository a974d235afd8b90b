/*
 * Routes the free Acquire through the process's one Instance, so a replacement set there serves
 * those callers too.
 */
#include "backend/pkg/instance/instance.h"

#include <utility>

#include "backend/common/native.h"

namespace vesk::instance {

Instance& Native() { return native::Shared<Instance>(NewNative); }

Outcome Acquire(const std::string& key, const std::string& message, Handler handler) {
  return Native().Acquire(key, message, std::move(handler));
}

}  // namespace vesk::instance
