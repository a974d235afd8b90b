/*
 * Turns the program's arguments into a CommandLine value. It neither prints nor exits: the
 * message, the usage text and the exit code are left in the result for the caller.
 * ParseCommandLine walks the words once, taking -name and --name with a value after "=" or in the
 * next word, and stops at the first word that is no option. Requests for the running program go
 * through setCommand, which accepts one; the other options fill fields of their own. Combinations
 * that cannot run together are refused after the loop.
 */
#include "backend/common/cmdline.h"

#include <cctype>
#include <string_view>

namespace vesk {
namespace {

// This list is kept by hand, so an option added to ParseCommandLine has to be added here too.
std::string Usage(const char* prog) {
  return std::string("Usage of ") + prog +
         ":\n  -engines string\n    \twith -translate: the engines to ask, comma-separated "
         "(default: the active engines)\n  -env string\n    \t开发环境：dev、build (default "
         "\"build\")\n  -from string\n    \twith -translate: the source language code (default: "
         "the settings' choice)\n"
         "  -hidden\n    \tstarted at login: stay in the tray when the settings say so\n"
         "  -listen on|off|toggle\n    \tswitch the running program's selection translation\n"
         "  -ocr string\n    \tprint the text recognised in the image file (PNG or JPEG) "
         "and exit; -from chooses its language\n"
         "  -quit\n    \tquit the running program (its settings are saved)\n"
         "  -screenshot\n    \tselect a screen region and translate its text in the running "
         "program\n"
         "  -screenshot-ocr\n    \tselect a screen region and put its text in the running "
         "program's input box\n"
         "  -selection\n    \ttranslate the selected text in the running program, as the "
         "translate hotkey does\n"
         "  -show [text]\n    \tshow the running program's window; with a text (\"-\": standard "
         "input) translate it there\n"
         "  -to string\n    \twith -translate: the target language code (default: the "
         "settings' choice)\n  -translate string\n    \ttranslate the text (\"-\": standard "
         "input), print one line per engine and exit\n"
         "  vesk-translator://translate?text=TEXT, vesk-translator://selection\n    \ta link "
         "does what -show TEXT and -selection do\n"
         "The commands for the running program start it first when none runs (-quit "
         "excepted).\n";
}

// Tests the prefix alone, ignoring case, so "Vesk-Translator:x" matches. Only the word is lowered,
// so the constant must stay in lower case. The cast is needed because tolower is undefined for
// negative char values.
bool IsLink(std::string_view word) {
  constexpr std::string_view scheme = "vesk-translator:";
  if (word.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

// Wrong usage gives exit code 2 and help gives 0. Fields filled before an error stay filled, so
// the caller must look at exit first.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  const char* prog = argc > 0 && argv[0] ? argv[0] : "vesk-translator";
  auto fail = [&](const std::string& why) {
    cl.exit = true;
    cl.exitCode = 2;
    cl.output = why + "\n" + Usage(prog);
    return cl;
  };
  // A refusal leaves the first command in place; "-quit -selection" fails at the second word.
  auto setCommand = [&](std::string_view name, std::optional<std::string> value) {
    if (cl.command) return false;
    cl.command = std::string(name);
    cl.commandArg = std::move(value);
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An empty word or a lone "-" is too short for an option and ends the parsing as well; "-" has
    // a meaning only as the value of an option before it.
    if (arg.size() < 2 || arg[0] != '-') {
      // First non-option word ends parsing; a link is what a desktop passes for its scheme.
      if (IsLink(arg) && !setCommand("link", std::string(arg)))
        return fail("one command at a time: " + std::string(arg));
      break;
    }
    std::string_view name = arg.substr(1);
    // name has at least one character here, as arg has two or more. One further dash is dropped,
    // so --show equals -show, while ---show keeps a dash and is refused below.
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the options
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      cl.exit = true;
      cl.exitCode = 2;
      cl.output = "bad flag syntax: " + std::string(arg) + "\n" + Usage(prog);
      return cl;
    }
    std::string_view value;
    bool has_value = false;
    // Cut at the first "=", so -translate=a=b gives the value "a=b". has_value tells -show= with
    // an empty text from a plain -show.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      cl.exit = true;
      cl.exitCode = 0;
      cl.output = Usage(prog);
      return cl;
    }
    // The login start: the window stays in the tray when the settings say so.
    if (name == "hidden" && !has_value) {
      // With a value, as in -hidden=1, this branch is passed over and the option ends as an
      // undefined flag.
      cl.hidden = true;
      continue;
    }
    if (name == "show" || name == "selection" || name == "screenshot" ||
        name == "screenshot-ocr" || name == "quit") {
      // The text of -show is optional, so the next word is taken only when it cannot be an option
      // or a link: "-show hello" takes hello, "-show -" takes the dash, "-show -quit" leaves -quit
      // to the loop. A text that begins with a dash needs the form -show=-text.
      std::optional<std::string> text;
      if (has_value) {
        if (name != "show") return fail("-" + std::string(name) + " takes no value");
        text = std::string(value);
      } else if (name == "show" && i + 1 < argc &&
                 (argv[i + 1][0] != '-' || std::string_view(argv[i + 1]) == "-") &&
                 !IsLink(argv[i + 1])) {
        text = std::string(argv[++i]);
      }
      if (!setCommand(name, std::move(text)))
        return fail("one command at a time: -" + std::string(name));
      continue;
    }
    // A name added here without a branch of its own below would end in the last else and be stored
    // as the target language.
    if (name != "env" && name != "translate" && name != "engines" && name != "from" &&
        name != "to" && name != "ocr" && name != "listen") {
      cl.exit = true;
      cl.exitCode = 2;
      cl.output = "flag provided but not defined: -" + std::string(name) + "\n" + Usage(prog);
      return cl;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        cl.exit = true;
        cl.exitCode = 2;
        cl.output = "flag needs an argument: -" + std::string(name) + "\n" + Usage(prog);
        return cl;
      }
      // Taken whatever it looks like: "-from -to" makes "-to" the source language.
      value = argv[++i];
    }
    if (name == "listen") {
      if (value != "on" && value != "off" && value != "toggle")
        return fail("-listen takes on, off or toggle, not " + std::string(value));
      if (!setCommand(name, std::string(value)))
        return fail("one command at a time: -listen");
    } else if (name == "env")
      cl.env = std::string(value);
    else if (name == "translate")
      cl.translate = std::string(value);
    else if (name == "engines")
      cl.engines = std::string(value);
    else if (name == "from")
      cl.from = std::string(value);
    else if (name == "ocr")
      cl.ocr = std::string(value);
    else
      cl.to = std::string(value);
  }
  // Checked after the loop because the options may come in any order.
  if (cl.ocr && cl.translate) {
    cl.exit = true;
    cl.exitCode = 2;
    cl.output =
        "-ocr and -translate run one at a time: pipe the first into -translate -\n" + Usage(prog);
    return cl;
  }
  if (cl.command && (cl.ocr || cl.translate))
    return fail("-" + *cl.command + " talks to the running program; -ocr and -translate run alone");
  // -from also serves -ocr: "-ocr a.png -from en" passes, while "-ocr a.png -to en" is refused
  // with "-to needs -translate".
  if ((cl.engines || (cl.from && !cl.ocr) || cl.to) && !cl.translate) {
    cl.exit = true;
    cl.exitCode = 2;
    cl.output = std::string(cl.engines ? "-engines"
                            : cl.from  ? "-from"
                                       : "-to") +
                " needs -translate\n" + Usage(prog);
  }
  return cl;
}

}  // namespace vesk
