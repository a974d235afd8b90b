#include "backend/engines/speech/speech.h"

#include <openssl/evp.h>

#include "backend/engines/endpoints.h"
#include "backend/engines/request.h"

namespace vesk::engines::speech {
namespace {

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string TTS(const std::string& text) {
  // The status is not looked at: whatever came back is handed on as audio.
  Result<std::string> audio =
      GetWithParams(Endpoint("YOUDAO_TTS") + "?le=zh&audio=" + QueryEscape(text), std::nullopt);
  if (!audio) return {};
  return Base64(audio.value);
}

}  // namespace vesk::engines::speech
