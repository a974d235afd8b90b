#pragma once
// What the large-model engines share: the prompt with its placeholders, and a
// streamed chat request read line by line as the answer arrives.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/error.h"
#include "backend/config/settings.h"
#include "backend/engines/engine.h"

namespace vesk::engines::chat {

// The system prompt when the engine's form leaves "prompt" empty.
extern const char* const kDefaultPrompt;

// {text}, {from} and {to} replaced in one pass: a replacement is never read again,
// so a text that itself contains "{to}" stays as it is.
std::string FillPrompt(std::string_view prompt, const std::string& text, const std::string& from,
                       const std::string& to);

// The chat messages for a task: the filled prompt as the system message and the
// text as the user's, or, when the prompt places {text} itself, the filled prompt
// alone as the user's message. Fails for a target the models are not asked for.
Result<nlohmann::ordered_json> Messages(const std::string& text, const threadPool::Kwargs& kwargs,
                                        const config::Service& svc);

// The request body's start: the form's model and the messages for the task.
Result<nlohmann::ordered_json> Body(const std::string& text, const threadPool::Kwargs& kwargs,
                                    const config::Service& svc);
// The form's API base, or fallback when empty, without trailing slashes.
std::string BaseUrl(const config::Service& svc, const std::string& fallback);

// What one line of the answer said: a piece of the text, the end, or the
// service's error message.
struct Line {
  std::string text;
  bool done = false;
  bool failed = false;
  std::string error;
};

struct Call {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool credential = false;  // a key travels: https or loopback only
  std::function<Line(std::string_view line)> read;
  // For a server that ignores "stream" and answers with one JSON object: the whole
  // answer in it (done when the object has the answer's shape).
  std::function<Line(const nlohmann::json& whole)> whole;
};

// Posts the call and hands every line of a 200 answer to read as it completes,
// reporting the text so far through the stream; a 200 body that is one JSON object
// instead goes to whole. The answer is the whole text; a refusal, or an error object
// in a 200 body, is the service's own message; a stream cut short keeps the text so
// far with the reason after it. A stop request ends it with the stop's error.
Result<std::string> Post(const Call& call, const threadPool::Stream& stream);

// The reason a stream ended early, once stopped by a newer text.
inline constexpr const char* kStopped = "error：已被新的翻译取代";

}  // namespace vesk::engines::chat
