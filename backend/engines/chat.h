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
  std::string text;  // raw bytes: a character may be split between two lines
  bool done = false;
  bool failed = false;
  std::string error;
  bool unreadable = false;  // a line meant to say something that could not be read
};

// One line of a stream as JSON. Bytes of the line that are not UTF-8 (half of a
// character the next line completes) are kept in its texts; Text gives them back.
Result<nlohmann::json> ParseLine(std::string_view line);
// The text of a string value from ParseLine, with its kept bytes as they came; ""
// for anything else.
std::string Text(const nlohmann::json* value);

// Joins pieces of text into valid UTF-8: a character split between pieces is held
// until it is complete; bytes that start no character become U+FFFD.
class Utf8Joiner {
 public:
  std::string Add(std::string_view bytes);
  // What is still held, as U+FFFD.
  std::string Finish();

 private:
  std::string held_;
};

// The wait for the first piece of text (a model may load first) and between pieces.
inline constexpr long kFirstTextMs = 120'000;
inline constexpr long kTextGapMs = 60'000;

struct Call {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool credential = false;  // a key travels: https or loopback only
  std::string secret;       // masked in every error text, in every form a service echoes it
  std::function<Line(std::string_view line)> read;
  // For a server that ignores "stream" and answers with one JSON object: the whole
  // answer in it (done when the object has the answer's shape).
  std::function<Line(const nlohmann::json& whole)> whole;
  // Keep-alive comments and blank lines are no answer: these bound the waits for text.
  long firstTextMs = kFirstTextMs;
  long textGapMs = kTextGapMs;
};

// Posts the call and hands every line (ended by CR, LF or CRLF) of a 200 answer to
// read as it completes,
// reporting the text so far through the stream; a 200 body that is one JSON object
// instead goes to whole. The answer is the whole text; a refusal, or an error object
// in a 200 body, is the service's own message; a stream cut short keeps the text so
// far with the reason after it. A stop request ends it with the stop's error.
Result<std::string> Post(const Call& call, const threadPool::Stream& stream);

// The reason a stream ended early, once stopped by a newer text.
inline constexpr const char* kStopped = "error：已被新的翻译取代";

}  // namespace vesk::engines::chat
