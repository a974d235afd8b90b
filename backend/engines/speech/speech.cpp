#include "backend/engines/speech/speech.h"

#include "backend/crypto/crypto.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/request.h"

namespace vesk::engines::speech {
std::string TTS(const std::string& text) {
  // The status is not looked at: whatever came back is handed on as audio.
  Result<std::string> audio =
      GetWithParams(Endpoint("YOUDAO_TTS") + "?le=zh&audio=" + QueryEscape(text), std::nullopt);
  if (!audio) return {};
  return crypto::Base64Encode(audio.value);
}

}  // namespace vesk::engines::speech
