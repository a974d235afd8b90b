#pragma once
// DeepL: the web page's JSON-RPC path ("api" = "beta") or the official API.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::deepl {

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

Result<std::string> Beta(const std::string& text, const threadPool::Kwargs& kwargs,
                         const config::Service& svc);
Result<std::string> Pro(const std::string& text, const threadPool::Kwargs& kwargs,
                        const config::Service& svc);

// The web page's spacing after "method", which depends on the request id n.
std::string resolveSpaces(std::string encoded, std::int64_t n);
// The next multiple of (1 + number of "i" in the sentences) after nowMs.
std::int64_t generateTimestamp(const std::vector<std::string>& sentences, std::int64_t nowMs);

}  // namespace vesk::engines::deepl
