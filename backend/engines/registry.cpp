#include "backend/engines/registry.h"

#include "backend/common/log.h"

namespace vesk::engines {
namespace {

struct Listed {
  const char* key;
  AnswerFunc* answer;
};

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

threadPool::EngineFunc TextOf(const Engine& engine, std::stop_token stop) {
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
