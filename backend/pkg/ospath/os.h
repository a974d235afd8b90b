#pragma once
// What portable code asks of the system about the user and the clock; one
// implementation per platform (os_linux.cpp, os_win32.cpp).
#include <ctime>
#include <string>

namespace vesk::ospath {

// The user's home folder (HOME, or USERPROFILE on Windows); empty when unset.
std::string HomeFolder();

// The broken-down local time of t.
std::tm LocalTime(std::time_t t);

// Creates path when missing and leaves it readable by its owner only: mode 0600
// here, the access rights of the user's profile folder on Windows. The error text
// names the step that failed.
std::string MakeOwnerOnly(const std::string& path);

// True in the Windows build, for the few diagnostics only it writes.
bool IsWindows();

}  // namespace vesk::ospath
