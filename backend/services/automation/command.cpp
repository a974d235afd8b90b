/*
 * Turns channel messages, links and command-line pairs into a Command, or an error saying why not.
 * Decode and FromCommandLine pass what they read through Checked, which ties each name to the text
 * it may carry; FromLink builds only "show" and "selection" itself. Text is bounded and made valid
 * UTF-8 by CleanText on the way in, and again in Encode.
 */
#include "backend/services/automation/command.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "backend/engines/answer_reader.h"

namespace vesk::automation {
namespace {

bool KnownName(std::string_view name) {
  return name == "show" || name == "selection" || name == "screenshot" ||
         name == "screenshot-ocr" || name == "listen" || name == "quit";
}

// Checks the value a command carries; the error says what is wrong.
Result<Command> Checked(Command c) {
  if (!KnownName(c.name)) return Error("unknown command: " + c.name.substr(0, 40));
  if (c.name == "listen") {
    // Exact, case-sensitive match; a missing value is refused too, so a listen command that passes
    // has one of the three words.
    if (!c.text || (*c.text != "on" && *c.text != "off" && *c.text != "toggle"))
      return Error("listen takes on, off or toggle");
  } else if (c.name != "show" && c.text) {
    return Error(c.name + " takes no text");
  }
  if (c.text) c.text = CleanText(*c.text);
  return c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding of a query value; "+" is a blank, as forms send it.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hex: "%41" becomes 4 * 16 + 1 = 65, "A", while "%4" or "%zz"
    // is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

std::string CleanText(std::string_view text) {
  // The cut backs off over a character's continuation bytes (at most three).
  auto edge = [](std::string_view s) {
    // s[cut] is the first byte dropped, so the callers must pass more than kMaxText bytes. If it
    // is a continuation byte (10xxxxxx), its character began earlier and the cut moves back
    // towards the lead byte.
    size_t cut = kMaxText;
    while (cut > kMaxText - 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
  };
  // Cutting first bounds the validation work. A second cut is needed because U+FFFD takes three
  // bytes, so replacing malformed bytes can make the text longer again.
  if (text.size() > kMaxText) text = text.substr(0, edge(text));
  std::string valid = engines::answer::ValidUtf8(text);
  if (valid.size() > kMaxText) valid.resize(edge(valid));
  return valid;
}

std::string Encode(const Command& command) {
  nlohmann::json j = {{"command", command.name}};
  // dump() throws on invalid UTF-8, hence the cleaning before the text goes in.
  if (command.text) j["text"] = CleanText(*command.text);
  return j.dump();
}

Result<Command> Decode(std::string_view message) {
  // The plain start's message is the bare word, not JSON, so it is matched before parsing.
  if (message == "show") return Command{"show", std::nullopt};
  // With exceptions off, malformed input comes back as a discarded value.
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("not a command");
  auto name = j.find("command");
  if (name == j.end() || !name->is_string()) return Error("not a command");
  Command c{name->get<std::string>(), std::nullopt};
  if (auto text = j.find("text"); text != j.end()) {
    if (!text->is_string()) return Error("the text is not a string");
    c.text = text->get<std::string>();
  }
  return Checked(std::move(c));
}

Result<Command> FromLink(std::string_view link) {
  constexpr std::string_view scheme = "vesk-translator:";
  if (link.size() < scheme.size()) return Error("not a vesk-translator: link");
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(link[i])) != scheme[i])
      return Error("not a vesk-translator: link");
  std::string_view rest = link.substr(scheme.size());
  if (rest.starts_with("//")) rest.remove_prefix(2);
  std::string_view query;
  // The fragment goes first, so a "?" behind "#" does not start a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  while (rest.ends_with("/")) rest.remove_suffix(1);
  std::string action;
  for (char c : rest) action += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (action == "selection") return Command{"selection", std::nullopt};
  if (action != "translate" && action != "show")
    return Error("unknown link action: " + CleanText(action.substr(0, 40)));
  Command c{"show", std::nullopt};
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != "text") continue;
    // The first text counts; the raw value is bounded before decoding.
    std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    // An escaped byte takes three characters ("%41"), so 3 * kMaxText raw characters are enough to
    // yield kMaxText decoded bytes.
    c.text = CleanText(Unescape(value.substr(0, 3 * kMaxText)));
    break;
  }
  // An empty "text=" means the same as none: only show.
  if (c.text && c.text->empty()) c.text.reset();
  return c;
}

Result<Command> FromCommandLine(const std::string& name, const std::optional<std::string>& value) {
  if (name == "link") return FromLink(value.value_or(""));
  return Checked(Command{name, value});
}

}  // namespace vesk::automation
