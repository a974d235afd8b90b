#pragma once
#include <string>

namespace vesk::engines {

// Every service address lives in one table. VESK_ENDPOINT_<NAME> (scheme, host and
// optional port) replaces the constant's origin; the path is kept. Names: GOOGLE,
// DEEPL_WEB, DEEPL_FREE, DEEPL_PRO, BAIDU_GENERAL, BAIDU_FIELD, BING_AUTH, BING_API,
// TRANSMART, VESK, YOUDAO_TTS, UPDATE.
std::string Endpoint(const std::string& name);
// address with the origin replaced as VESK_ENDPOINT_<NAME> says (for addresses that
// are build settings rather than table entries).
std::string Endpoint(const std::string& name, const std::string& address);

}  // namespace vesk::engines
