#pragma once
// Google's web translation endpoint; no credentials, target fixed to simplified Chinese.
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::google {

// The settings entry is not read. A single word's answer carries its meanings by
// part of speech.
Result<threadPool::Card> TranslateCard(const std::string& text, const threadPool::Kwargs& kwargs,
                                       const config::Service& svc);
// The translation alone.
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

}  // namespace vesk::engines::google
