#pragma once
// The engines the program has: each one's description (backend/config/descriptor.h)
// with its answer function, in the order of registry.def.
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/error.h"
#include "backend/config/descriptor.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines {

// Every engine answers through one signature. A streaming engine reports the text
// so far through the stream and stops when asked; the others leave it alone. The
// meanings of the card stay empty unless the engine's description has "meanings".
using AnswerFunc = Result<threadPool::Card>(const std::string& text,
                                            const threadPool::Kwargs& kwargs,
                                            const config::Service& svc,
                                            const threadPool::Stream& stream);

#define VESK_ENGINE(key) \
  namespace key {        \
  AnswerFunc Answer;     \
  }
#include "backend/engines/registry.def"
#undef VESK_ENGINE

struct Engine {
  const config::Descriptor* description;
  AnswerFunc* answer;
};

// The engines that are both listed and described, in registry order.
const std::vector<Engine>& Registry();
// The engine of that key, or nullptr.
const Engine* Find(std::string_view key);
// The engine a service entry of the settings runs on: an instance's own engine
// ("deepseek" runs on openai), else the engine of that key; nullptr for neither.
const Engine* ForService(std::string_view name);
// The model names the server of a large-model entry offers.
Result<std::vector<std::string>> ModelsOf(const config::Service& svc);
// The engine's answer as text alone (the command line and tools want no meanings);
// a streaming engine stops when stop is requested.
threadPool::EngineFunc TextOf(const Engine& engine, std::stop_token stop = {});
// A text answer as a card without meanings.
Result<threadPool::Card> AsCard(Result<std::string> text);

}  // namespace vesk::engines
