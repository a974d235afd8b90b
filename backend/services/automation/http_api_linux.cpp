// The local HTTP API's listening sockets on Linux. The library's default also sets
// SO_REUSEPORT, which would let another program of the user's bind the same port
// and share its requests; SO_REUSEADDR alone only allows a quick restart.
#include <sys/socket.h>

#include "backend/services/automation/http_api_listener.h"

namespace vesk::automation {

void SetListenerOptions(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace vesk::automation
