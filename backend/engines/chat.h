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
// alone as the user's message. The task's "action" picks one of the entry's other
// prompts instead of the translation prompt. Fails for a target the models are not
// asked for and for an action the entry does not have.
Result<nlohmann::ordered_json> Messages(const std::string& text, const threadPool::Kwargs& kwargs,
                                        const config::Service& svc);

// The request body's start: the form's model and the messages for the task.
Result<nlohmann::ordered_json> Body(const std::string& text, const threadPool::Kwargs& kwargs,
                                    const config::Service& svc);
// The form's "temperature", when set, as the body's number; an error when it is none.
Error AddTemperature(nlohmann::ordered_json& body, const config::Service& svc);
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
  std::string thinking;     // a reasoning model's thoughts, never part of the answer
};

// Takes <think>…</think> blocks out of a streamed text, also when a tag is split
// between pieces: Add gives back what may be shown, Thinking() holds the rest.
class ThinkFilter {
 public:
  std::string Add(std::string_view piece);
  // What is still held back: a lone "<thi" at the end was text after all.
  std::string Finish();
  const std::string& Thinking() const { return thinking_; }

 private:
  bool inside_ = false;
  std::string held_;
  std::string thinking_;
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
// The whole answer, however steadily it comes.
inline constexpr long kAnswerMs = 300'000;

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
  long answerMs = kAnswerMs;
  // Where the model's thoughts go (they are never part of the answer); may be null.
  std::string* thinking = nullptr;
};

// Posts the call and hands every line (ended by CR, LF or CRLF) of a 200 answer to
// read as it completes,
// reporting the text so far through the stream; a 200 body that is one JSON object
// instead goes to whole. The answer is the whole text; a refusal, or an error object
// in a 200 body, is the service's own message; a stream cut short keeps the text so
// far with the reason after it. A stop request ends it with the stop's error.
Result<std::string> Post(const Call& call, const threadPool::Stream& stream);

// An engine's request with the model's thoughts kept apart, and its answer as a card
// with them beside the text.
using AskFunc = Result<std::string>(const std::string& text, const threadPool::Kwargs& kwargs,
                                    const config::Service& svc, const threadPool::Stream& stream,
                                    std::string* thinking);
Result<threadPool::Card> CardOf(AskFunc* ask, const std::string& text,
                                const threadPool::Kwargs& kwargs, const config::Service& svc,
                                const threadPool::Stream& stream);

// The form's "thinking" is "off": the user asked for answers without reasoning.
bool ThinkingOff(const config::Service& svc);

// The model names a server offers: GET url with the headers, the names read from
// the answer by names; a refusal is the service's message.
struct ModelQuery {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string secret;
  std::function<std::vector<std::string>(const nlohmann::json& answer)> names;
};
Result<std::vector<std::string>> ListModels(const ModelQuery& query);
// {"data":[{"id":…}…]}: the list most services answer with.
std::vector<std::string> DataIds(const nlohmann::json& answer);

// The reason a stream ended early, once stopped by a newer text.
inline constexpr const char* kStopped = "error：已被新的翻译取代";

}  // namespace vesk::engines::chat
