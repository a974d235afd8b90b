#include "backend/engines/endpoints.h"

#include <cstdlib>
#include <map>
#include <string_view>

#include "backend/config/descriptor.h"

namespace vesk::engines {
namespace {

// The engines' addresses come from their descriptions; the speech and update
// services are no engines. The maker's own servers have no public address yet;
// reserved names keep the text of the user from going anywhere until they do.
const std::map<std::string, std::string, std::less<>>& Table() {
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> t = {
        {"YOUDAO_TTS", "https://dict.youdao.com/dictvoice"},
        {"UPDATE", "https://api.vesk-translator.example/soft_update"},
    };
    for (const config::Descriptor& d : config::Descriptors())
      for (const auto& [name, address] : d.endpoints) t.emplace(name, address);
    return t;
  }();
  return table;
}

// The origin ends where the path begins: the first "/" after "scheme://".
std::string_view PathOf(std::string_view url) {
  auto scheme = url.find("://");
  auto from = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto slash = url.find('/', from);
  return slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
}

}  // namespace

std::string Endpoint(const std::string& name) {
  const auto& table = Table();
  auto it = table.find(name);
  if (it == table.end()) return {};
  return Endpoint(name, it->second);
}

std::string Endpoint(const std::string& name, const std::string& address) {
  const std::string env = "VESK_ENDPOINT_" + name;
  const char* origin = std::getenv(env.c_str());
  if (origin == nullptr || *origin == '\0') return address;
  std::string_view o(origin);
  while (!o.empty() && o.back() == '/') o.remove_suffix(1);
  return std::string(o) + std::string(PathOf(address));
}

}  // namespace vesk::engines
