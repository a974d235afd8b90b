#pragma once
// The Vesk translation server: the text, the user's app id and key, and the engine
// the server should use.
#include <string>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::vesk {

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

}  // namespace vesk::engines::vesk
