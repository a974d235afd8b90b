#pragma once
#include <string>

namespace vesk::engines {

// Every service address lives in one table: the endpoints of the engines'
// descriptions (engine.json), YOUDAO_TTS and UPDATE. VESK_ENDPOINT_<NAME> (scheme,
// host and optional port) replaces the address's origin; the path is kept.
std::string Endpoint(const std::string& name);
// address with the origin replaced as VESK_ENDPOINT_<NAME> says (for addresses that
// are build settings rather than table entries).
std::string Endpoint(const std::string& name, const std::string& address);

}  // namespace vesk::engines
