#pragma once
// Baidu: the official translation API, general or field translation, signed with MD5.
#include <string>
#include <utility>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::baidu {

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc);

// Draws a salt (32768 to 65535) and signs appId, text, salt, domain and key: (salt, sign).
std::pair<std::string, std::string> createSign(const std::string& text, const std::string& appId,
                                               const std::string& key, const std::string& domain);
// Lower-case hexadecimal MD5 digest.
std::string MD5(const std::string& text);

}  // namespace vesk::engines::baidu
