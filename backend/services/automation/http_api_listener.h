#pragma once
// What differs between the platforms in the local HTTP API's server: the options
// of its listening sockets.
#include <httplib.h>

namespace vesk::automation {

// How many connections may wait to be accepted (a burst of clients is normal).
inline constexpr int kListenBacklog = 256;

// Set on each listening socket before it is bound. Neither platform may let a
// second listener (another program) share the port and take its requests.
void SetListenerOptions(socket_t sock);

}  // namespace vesk::automation
