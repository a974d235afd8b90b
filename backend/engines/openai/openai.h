#pragma once
// Chat-completions services (the hosted API and the many servers speaking its
// protocol): the translation streamed as server-sent events.
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::openai {

Result<std::string> Stream(const std::string& text, const threadPool::Kwargs& kwargs,
                           const config::Service& svc, const threadPool::Stream& stream);
// The model names the server offers (GET {url}/models).
Result<std::vector<std::string>> Models(const config::Service& svc);
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

}  // namespace vesk::engines::openai
