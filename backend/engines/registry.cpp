/*
 * Joins the engine list of registry.def with the descriptions from the configuration, once, on the
 * first call of Registry. Find and ForService search that joined list, while ModelsOf picks a
 * server protocol by engine name. TextOf and AsCard convert between card answers and plain text.
 */
#include "backend/engines/registry.h"

#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/engines/anthropic/anthropic.h"
#include "backend/engines/ollama/ollama.h"
#include "backend/engines/openai/openai.h"

namespace vesk::engines {
namespace {

struct Listed {
  const char* key;
  AnswerFunc* answer;
};

// An entry openai becomes {"openai", &openai::Answer}, so each key must name both a description
// and a namespace.
#define VESK_ENGINE(key) {#key, &key::Answer},
constexpr Listed kListed[] = {
#include "backend/engines/registry.def"
};
#undef VESK_ENGINE

}  // namespace

const std::vector<Engine>& Registry() {
  static const std::vector<Engine> engines = [] {
    std::vector<Engine> out;
    for (const Listed& l : kListed) {
      const config::Descriptor* d = config::DescriptorOf(l.key);
      if (d == nullptr) {
        log::Line("engine", l.key, "has no description");
        // Leaving the entry out lets Find read description without a null check.
        continue;
      }
      out.push_back({d, l.answer});
    }
    return out;
  }();
  return engines;
}

const Engine* Find(std::string_view key) {
  for (const Engine& e : Registry())
    if (e.description->key == key) return &e;
  return nullptr;
}

const Engine* ForService(std::string_view name) {
  const config::Service svc = config::ServiceFor(std::string(name));
  const std::string engine = svc.GetEngine();
  // The view into the local engine string is used only during Find; the pointer returned refers to
  // the static registry.
  return Find(engine.empty() ? name : std::string_view(engine));
}

Result<std::vector<std::string>> ModelsOf(const config::Service& svc) {
  const std::string engine = svc.GetEngine();
  if (engine == "openai") return openai::Models(svc);
  if (engine == "ollama") return ollama::Models(svc);
  if (engine == "anthropic") return anthropic::Models(svc);
  return Error("error：这个服务没有模型列表");
}

threadPool::EngineFunc TextOf(const Engine& engine, std::stop_token stop) {
  // The function pointer and stop token are copied, so the result does not depend on the Engine
  // reference staying alive.
  return [answer = engine.answer, stop](const std::string& text, const threadPool::Kwargs& kwargs,
                                        const config::Service& svc) -> Result<std::string> {
    Result<threadPool::Card> card = answer(text, kwargs, svc, threadPool::Stream{stop, {}});
    if (!card) return card.err;
    return std::move(card.value.text);
  };
}

Result<threadPool::Card> AsCard(Result<std::string> text) {
  if (!text) return text.err;
  return threadPool::Card{std::move(text.value), {}};
}

}  // namespace vesk::engines
