#pragma once
// Who runs the program at the other end of the Windows channel's pipe. Both ends
// ask before anything passes: the holder about each client, a later start about
// the holder. Tests answer in the system's place (native::Replacement<Identity>).
#include <windows.h>

#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::instance::peers {

class Identity {
 public:
  virtual ~Identity() = default;
  // This process's user as a SID in text form ("S-1-5-21-…").
  virtual Result<std::string> OwnUser() = 0;
  // The user of the client connected to the server's end of pipe.
  virtual Result<std::string> ClientUser(HANDLE pipe) = 0;
  // The user of the program that serves the pipe a client opened.
  virtual Result<std::string> ServerUser(HANDLE pipe) = 0;
};

std::unique_ptr<Identity> NewNative();
Identity& Native();

}  // namespace vesk::instance::peers
