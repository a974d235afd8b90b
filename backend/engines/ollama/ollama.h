#pragma once
// A local model server: the translation streamed as JSON lines from its chat call.
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::ollama {

Result<std::string> Stream(const std::string& text, const threadPool::Kwargs& kwargs,
                           const config::Service& svc, const threadPool::Stream& stream);
// The models pulled on the server (GET {url}/api/tags).
Result<std::vector<std::string>> Models(const config::Service& svc);
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

}  // namespace vesk::engines::ollama
