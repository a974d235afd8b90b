#pragma once
// Google's web translation endpoint; no credentials, target fixed to simplified Chinese.
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/threadPool/pool.h"

namespace vesk::engines::google {

// The settings entry and keyword arguments are not read.
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

}  // namespace vesk::engines::google
