#pragma once
// The commands other programs send the running one: from a later start over the
// one-instance channel, from a vesk-translator: link, from the local HTTP API.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "backend/common/error.h"

namespace vesk::automation {

// Longer texts are cut (at a character's edge) before they reach the program.
inline constexpr std::size_t kMaxText = 64 * 1024;

struct Command {
  // "show", "selection", "screenshot", "screenshot-ocr", "listen" or "quit".
  std::string name;
  // show: the text to translate (none: only show); listen: "on", "off" or "toggle".
  std::optional<std::string> text;

  bool operator==(const Command&) const = default;
};

// The channel's message for a command, and back. Decode refuses anything that is
// not a well-formed command; the plain start's "show" is one.
std::string Encode(const Command& command);
Result<Command> Decode(std::string_view message);

// vesk-translator://translate?text=... (show with the text) and
// vesk-translator://selection; the text is percent-decoded, made valid UTF-8 and cut.
Result<Command> FromLink(std::string_view link);

// A command from the command line's name and value (see CommandLine); a link
// is taken apart, "-" is not read here.
Result<Command> FromCommandLine(const std::string& name, const std::optional<std::string>& value);

// Valid UTF-8 of at most kMaxText bytes: malformed bytes become U+FFFD and the
// cut never splits a character.
std::string CleanText(std::string_view text);

}  // namespace vesk::automation
