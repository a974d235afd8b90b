#pragma once
// Starting the program when the user logs in (the facility shape of common/native.h).
#include <memory>
#include <string>

#include "backend/common/error.h"

namespace vesk::autostart {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // True when the desktop will start the program at login.
  virtual bool Enabled() = 0;
  // Adds (on) or removes (off) the login start of the program file at program.
  virtual Error Set(bool on, const std::string& program) = 0;
  // The running program's own file, as a full path.
  virtual std::string ProgramFile() = 0;
};

// This platform's: an XDG autostart entry on Linux, the Run key on Windows.
std::unique_ptr<Autostart> NewNative();
// The process's, or a test's native::Replacement<Autostart>; the functions below use it.
Autostart& Native();

bool Enabled();
Error Set(bool on, const std::string& program);

// The file to start at login, as a full path: the running program's installed path;
// "" when it cannot be known (on Linux: the running file was deleted, by an upgrade
// or a removal, and nothing took its place).
std::string ProgramFile();

// (Linux) The installed path for the running file exe as the system names it
// ("/usr/lib/vesk-translator/vesk-translator (deleted)" after an upgrade): the file
// now at its path, and the package's launcher in bin/ when that leads to it; "" when
// nothing is at the path.
std::string InstalledPath(const std::string& exe);

}  // namespace vesk::autostart
