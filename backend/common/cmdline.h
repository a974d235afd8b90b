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
  // With translate: the source and target codes instead of the settings' choice
  // (from also chooses the language an image is read in with ocr).
  std::optional<std::string> from, to;
  // Text recognition: the image file whose text is printed.
  std::optional<std::string> ocr;
  // A command for the running program (show, selection, screenshot,
  // screenshot-ocr, listen, quit, or link for a vesk-translator: address) and its
  // value (show's text, "-" for standard input; listen's on, off or toggle; the address).
  std::optional<std::string> command;
  std::optional<std::string> commandArg;
  // Started at login (-hidden): the window may stay in the tray.
  bool hidden = false;
};

// Parses -env, -translate, -engines, -from, -to and -ocr (value after a blank or "=", one or two
// leading dashes), the switch -hidden, the commands for the running program and -h; stops at the first
// word that is not an option, taking it as a link when it is a vesk-translator: address.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace vesk
