#pragma once
#include <optional>
#include <string>

namespace vesk {

struct CommandLine {
  std::string env = "build";
  bool exit = false;  // stop now (help or an unknown option)
  int exitCode = 0;
  std::string output;  // the usage text to print when exiting
  // Command-line translation: the text ("-": standard input) and the chosen
  // engines (comma-separated; unset: the active ones).
  std::optional<std::string> translate;
  std::optional<std::string> engines;
  // With translate: the source and target codes instead of the settings' choice.
  std::optional<std::string> from, to;
};

// Parses -env, -translate, -engines, -from and -to (value after a blank or "=", one or two
// leading dashes) and -h; stops at the first word that is not an option.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace vesk
