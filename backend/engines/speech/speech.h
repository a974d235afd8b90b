#pragma once
#include <string>

namespace vesk::engines::speech {

// Speech audio for the text as Base64 of MP3 data, or the empty text on failure.
std::string TTS(const std::string& text);

}  // namespace vesk::engines::speech
