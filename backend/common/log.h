#pragma once
// Diagnostic lines: a label and values separated by blanks, on standard output
// (standard error for the native hotkey code). Whole lines, never interleaved.
#include <sstream>
#include <string>

namespace vesk::log {

void WriteLine(const std::string& line, bool to_stderr = false);
// Sends every diagnostic line to standard error, keeping standard output for a
// command's own answer (the command-line translation mode).
void AllToStandardError();

template <class... Args>
void Line(const Args&... args) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << args, first = false), ...);
  WriteLine(out.str());
}

template <class... Args>
void ErrLine(const Args&... args) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << args, first = false), ...);
  WriteLine(out.str(), true);
}

}  // namespace vesk::log
