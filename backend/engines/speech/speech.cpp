#include "backend/engines/speech/speech.h"

#include <map>

#include "backend/config/store.h"
#include "backend/crypto/crypto.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/request.h"

namespace vesk::engines::speech {
namespace {

// The voice for the source language: the chosen one, else the one the text is
// written in; Chinese where the service has no voice for it.
std::string Voice(const std::string& text) {
  static const std::map<std::string, std::string> voices{
      {"zh", "zh"}, {"zh-Hant", "zh"}, {"en", "en"}, {"ja", "jap"}, {"ko", "ko"}, {"fr", "fr"}};
  const auto doc = config::Snapshot();
  const std::string chosen = doc->common ? doc->common->srcLang : std::string();
  const std::string source = chosen.empty() || chosen == "auto" ? lang::Detect(text) : chosen;
  const auto it = voices.find(source);
  return it == voices.end() ? "zh" : it->second;
}

}  // namespace

std::string TTS(const std::string& text) {
  // The status is not looked at: whatever came back is handed on as audio.
  Result<std::string> audio = GetWithParams(
      Endpoint("YOUDAO_TTS") + "?le=" + Voice(text) + "&audio=" + QueryEscape(text), std::nullopt);
  if (!audio) return {};
  return crypto::Base64Encode(audio.value);
}

}  // namespace vesk::engines::speech
