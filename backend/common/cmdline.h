#pragma once
#include <string>

namespace vesk {

struct CommandLine {
  std::string env = "build";
  bool exit = false;     // stop now (help or an unknown option)
  int exitCode = 0;
  std::string output;    // the usage text to print when exiting
};

// Parses -env (after a blank or "=", with one or two leading dashes), -h; stops at
// the first word that is not an option.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace vesk
