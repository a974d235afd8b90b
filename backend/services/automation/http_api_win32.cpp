// The local HTTP API's listening sockets on Windows. There SO_REUSEADDR would let
// any program bind the same port over ours; SO_EXCLUSIVEADDRUSE refuses every
// other binding of the port while it listens.
#include "backend/services/automation/http_api_listener.h"

namespace vesk::automation {

void SetListenerOptions(socket_t sock) {
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

}  // namespace vesk::automation
