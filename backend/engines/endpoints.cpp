#include "backend/engines/endpoints.h"

#include <cstdlib>
#include <map>
#include <string_view>

namespace vesk::engines {
namespace {

// The maker's own servers have no public address yet; reserved names keep the
// text of the user from going anywhere until they do.
const std::map<std::string, std::string, std::less<>>& Table() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"GOOGLE", "https://translate.googleapis.com/translate_a/single"},
      {"DEEPL_WEB", "https://www2.deepl.com/jsonrpc"},
      {"DEEPL_FREE", "https://api-free.deepl.com/v2/translate"},
      {"DEEPL_PRO", "https://api.deepl.com/v2/translate"},
      {"BAIDU_GENERAL", "https://fanyi-api.baidu.com/api/trans/vip/translate"},
      {"BAIDU_FIELD", "https://api.fanyi.baidu.com/api/trans/vip/fieldtranslate"},
      {"BING_AUTH", "https://edge.microsoft.com/translate/auth"},
      {"BING_API", "https://api-edge.cognitive.microsofttranslator.com/translate"},
      {"TRANSMART", "https://transmart.qq.com/api/imt"},
      {"VESK", "https://api.vesk-translator.example/translate"},
      {"YOUDAO_TTS", "https://dict.youdao.com/dictvoice"},
      {"UPDATE", "https://api.vesk-translator.example/soft_update"},
  };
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
