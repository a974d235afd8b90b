/*
 * Gives callers an empty function, so they need no platform check.
 */
#include "backend/pkg/ospath/console.h"

namespace vesk::ospath {

void UseParentConsole() {}

}  // namespace vesk::ospath
