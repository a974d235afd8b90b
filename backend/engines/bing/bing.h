#pragma once
// Bing: the translator text API with a token from the browser's authorisation
// endpoint, cached for ten minutes.
#include <cstdint>
#include <functional>
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::bing {

// Runs Beta; the settings entry is not read.
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);
Result<std::string> Beta(const std::string& text, const threadPool::Kwargs& kwargs);

// The cached token, or a freshly fetched one, or the empty text.
std::string getAuth();

// Seconds since the epoch for the token's age; tests move time with it.
void SetClockForTesting(std::function<std::int64_t()> now);  // empty: the system clock
void ResetTokenForTesting();

}  // namespace vesk::engines::bing
