#pragma once
// Starting the program when the user logs in.
#include <string>

#include "backend/common/error.h"

namespace vesk::autostart {

// True when the desktop will start the program at login.
bool Enabled();

// Adds (on) or removes (off) the login start of the program file at program.
Error Set(bool on, const std::string& program);

// The running program's own file, as a full path.
std::string ProgramFile();

}  // namespace vesk::autostart
