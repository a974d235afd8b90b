#pragma once
// What an engine is, for the engines and for the workers that run them: the
// function types and their keyword arguments. A leaf: engines include this, not
// the worker pool.
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/config/settings.h"

namespace vesk::threadPool {

// "tl" (target) and "sl" (source) language codes.
using Kwargs = std::map<std::string, std::string>;

// Every engine: (source text, keyword arguments, service view) -> translation or error.
using EngineFunc =
    std::function<Result<std::string>(const std::string&, const Kwargs&, const config::Service&)>;

// What a streaming engine gets besides the task: a stop request when a newer text
// for the same engine replaces this one, and where to report the text so far.
struct Stream {
  std::stop_token stop;
  std::function<void(const std::string& soFar)> partial;  // may be empty
};
using StreamFunc = std::function<Result<std::string>(const std::string&, const Kwargs&,
                                                     const config::Service&, const Stream&)>;

// An answer with a word's meanings: what the card shows under the translation.
struct Meanings {
  std::string pos;  // part of speech, as the service names it ("noun")
  std::vector<std::string> terms;
};
struct Card {
  std::string text;
  std::vector<Meanings> dict;  // empty unless the text was a single word
  std::string thinking;        // a reasoning model's thoughts, shown only on request
};
using CardFunc =
    std::function<Result<Card>(const std::string&, const Kwargs&, const config::Service&)>;

}  // namespace vesk::threadPool
