#pragma once
// Translation direction: the local script detector, the choice of source and
// target for one text, and the mapping of task codes through an engine's table.
#include <map>
#include <string>
#include <string_view>

#include "backend/common/error.h"
#include "backend/engines/engine.h"

namespace vesk::engines::lang {

// The language a text is written in, judged by the script most of its letters
// belong to: "zh" (Han), "ja" (kana, with the Han letters beside it), "ko"
// (Hangul), "ru" (Cyrillic), "en" (Latin), "ar" (Arabic), "th" (Thai); "" when no
// letter decides it.
std::string Detect(std::string_view text);

struct Direction {
  std::string sl;    // sent to the engines: "auto" or the chosen source
  std::string tl;    // the target the engines translate into
  std::string from;  // the source shown to the user: chosen or detected, "" when unknown
};

// With the source on "auto", a text already written in the target's script goes
// to the second language instead. Empty settings read as "auto", "zh" and "en".
Direction Choose(std::string_view text, const std::string& srcLang, const std::string& tarLang,
                 const std::string& secondLang);

using Table = std::map<std::string, std::string>;

// The language table of the engine's description (empty for an unknown engine).
const Table& TableOf(std::string_view engine);

// The engine's code for the task's "tl"; a code the table lacks is an error.
Result<std::string> Target(const Table& table, const threadPool::Kwargs& kwargs);
// The engine's code for the task's "sl"; "auto" (or none) gives autoCode.
Result<std::string> Source(const Table& table, const threadPool::Kwargs& kwargs,
                           const std::string& autoCode);

}  // namespace vesk::engines::lang
