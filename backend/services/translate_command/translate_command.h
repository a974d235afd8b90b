#pragma once
// The command-line translation mode: the configuration step as a normal start runs
// it, then the text goes to every chosen engine at once and each answer is printed
// as it arrives, one line per engine: key, a tab, the result or its error text.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/engines/engine.h"

namespace vesk::services {

struct TranslateCommand {
  std::string text;                     // "-": read standard input
  std::optional<std::string> engines;   // comma-separated keys; unset: the active engines
  std::optional<std::string> from, to;  // language codes; unset: the settings' choice
  long limitMs = 0;                     // the whole run's bound; 0: kTranslateLimitMs
};

// How long the command waits for all engines at most; a streaming engine still
// writing then ends with what it has and a note.
inline constexpr long kTranslateLimitMs = 180'000;
// Standard input beyond this is refused, not read on.
inline constexpr std::size_t kMaxStandardInput = 1 << 20;

// Exit status: 0 when at least one engine answered, 1 when none did, 2 for a usage
// error (nothing to translate, no engine). Opens no window, registers no hotkey,
// starts no watcher and never saves the configuration document.
int RunTranslateCommand(const TranslateCommand& command, std::FILE* in, std::FILE* out,
                        std::FILE* err);

// The engines asked when none is named: the document's active ones.
std::vector<std::string> ActiveEngineKeys();

// The "tl" and "sl" a task of the window would take for text, unless from or to choose them.
threadPool::Kwargs TaskDirection(const std::string& text, const std::optional<std::string>& from,
                                 const std::optional<std::string>& to);

// A result made into one line: line breaks become the two characters "\n".
std::string OneLine(const std::string& text);

}  // namespace vesk::services
