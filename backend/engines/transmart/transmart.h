#pragma once
// Transmart: a text analysis request, then a block translation of its sentences.
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::transmart {

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

}  // namespace vesk::engines::transmart
