#pragma once
// The Messages API: the translation streamed as typed server-sent events.
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::anthropic {

Result<std::string> Stream(const std::string& text, const threadPool::Kwargs& kwargs,
                           const config::Service& svc, const threadPool::Stream& stream);
// The model names the service offers (GET {url}/v1/models).
Result<std::vector<std::string>> Models(const config::Service& svc);

}  // namespace vesk::engines::anthropic
