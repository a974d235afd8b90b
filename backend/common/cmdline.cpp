#include "backend/common/cmdline.h"

#include <string_view>

namespace vesk {
namespace {

std::string Usage(const char* prog) {
  return std::string("Usage of ") + prog +
         ":\n  -engines string\n    \twith -translate: the engines to ask, comma-separated "
         "(default: the active engines)\n  -env string\n    \t开发环境：dev、build (default "
         "\"build\")\n  -hidden\n    \tstarted at login: stay in the tray when the settings say so\n  -from string\n    \twith -translate: the source language code (default: "
         "the settings' "
         "choice)\n  -ocr string\n    \tprint the text recognised in the image file (PNG or JPEG) "
         "and exit; "
         "-from chooses its language\n  -to string\n    \twith -translate: the target language "
         "code (default: the "
         "settings' choice)\n  -translate string\n    \ttranslate the text (\"-\": standard "
         "input), print "
         "one "
         "line per engine and exit\n";
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  const char* prog = argc > 0 && argv[0] ? argv[0] : "vesk-translator";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option word ends parsing
    std::string_view name = arg.substr(1);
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
      cl.hidden = true;
      continue;
    }
    if (name != "env" && name != "translate" && name != "engines" && name != "from" &&
        name != "to" && name != "ocr") {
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
      value = argv[++i];
    }
    if (name == "env")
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
  if (cl.ocr && cl.translate) {
    cl.exit = true;
    cl.exitCode = 2;
    cl.output =
        "-ocr and -translate run one at a time: pipe the first into -translate -\n" + Usage(prog);
    return cl;
  }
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
