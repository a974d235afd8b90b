/*
 * Sends a text to the Messages API and collects the translation and, if wanted, the model's
 * thoughts. Ask reshapes the shared chat body for this API and gives chat::Post the address, the
 * headers and two readers: ReadEvent for the lines of a stream, ReadWhole for an answer that comes
 * in one piece. Stream and Answer both rest on Ask, and Models uses the same base address and
 * headers.
 */
#include "backend/engines/anthropic/anthropic.h"

#include "backend/engines/answer_reader.h"
#include "backend/engines/chat.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/registry.h"

namespace vesk::engines::anthropic {
namespace {

using answer::Reader;

// Goes out as the anthropic-version header with both translation and model-list requests.
constexpr const char* kVersion = "2023-06-01";
// The API wants a bound on the answer; a translation rarely comes near it.
constexpr int kMaxTokens = 4096;

// A null j, a missing type and a type that is not a string all give "", so callers can compare the
// result without checking first.
std::string TypeOf(const answer::Json* j) {
  const answer::Json* type = Reader::At(j, "type");
  return type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
}

// {"error":{"type":…,"message":…}}: the message, else the error's type.
chat::Line Failure(const answer::Json& root) {
  const answer::Json* error = Reader::At(&root, "error");
  // At accepts null, so an answer without an error object falls through to "unknown error".
  const answer::Json* message = Reader::At(error, "message");
  if (message != nullptr && message->is_string())
    return {.failed = true, .error = chat::Text(message)};
  const std::string type = TypeOf(error);
  return {.failed = true, .error = type.empty() ? "unknown error" : type};
}

// Typed events: "event: <type>" lines name them, each "data:" line repeats the
// type in its JSON. Text and thoughts come in content_block_delta, the end is
// message_stop; pings and the other events say nothing.
chat::Line ReadEvent(std::string_view line) {
  // The "event:" lines and the blank lines between events end here with an empty Line; the type is
  // taken from the JSON instead.
  if (!line.starts_with("data:")) return {};
  line.remove_prefix(5);
  // In server-sent events one space after the colon is optional and not part of the data, so just
  // one is removed.
  if (line.starts_with(' ')) line.remove_prefix(1);
  auto parsed = chat::ParseLine(line);
  if (!parsed) return {.unreadable = true};
  const answer::Json& root = parsed.value;
  const std::string type = TypeOf(&root);
  if (type == "error") return Failure(root);
  if (type == "message_stop") return {.done = true};
  if (type != "content_block_delta") return {};
  const answer::Json* delta = Reader::At(&root, "delta");
  // The delta has a type of its own:
  // {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}} yields the text "Hi".
  // Other kinds of delta yield an empty Line.
  const std::string kind = TypeOf(delta);
  if (kind == "text_delta") return {.text = chat::Text(Reader::At(delta, "text"))};
  if (kind == "thinking_delta") return {.thinking = chat::Text(Reader::At(delta, "thinking"))};
  return {};
}

// {"content":[{"type":"text","text":…}…]}: the answer of a server that does not stream.
chat::Line ReadWhole(const answer::Json& root) {
  const answer::Json* content = Reader::At(&root, "content");
  // Without a content array done stays unset, which sets such an answer apart from an empty array,
  // where done is set and the text is empty.
  if (content == nullptr || !content->is_array()) return {};
  chat::Line got{.done = true};
  // Blocks are joined in order, text and thoughts apart; other block types are passed over.
  for (const answer::Json& block : *content) {
    const std::string type = TypeOf(&block);
    if (type == "text") got.text += chat::Text(Reader::At(&block, "text"));
    if (type == "thinking") got.thinking += chat::Text(Reader::At(&block, "thinking"));
  }
  return got;
}

std::vector<std::pair<std::string, std::string>> Headers(const std::string& key) {
  std::vector<std::pair<std::string, std::string>> headers = {{"anthropic-version", kVersion}};
  // Without a key the header is left out altogether rather than sent empty.
  if (!key.empty()) headers.emplace_back("x-api-key", key);
  return headers;
}

Result<std::string> Ask(const std::string& text, const threadPool::Kwargs& kwargs,
                        const config::Service& svc, const threadPool::Stream& stream,
                        std::string* thinking) {
  auto started = chat::Body(text, kwargs, svc);
  if (!started) return started.err;
  nlohmann::ordered_json body = std::move(started.value);
  // The system prompt is a member of its own here, not a message.
  nlohmann::ordered_json& messages = body["messages"];
  // The empty() test must come first, because messages[0] on an empty array would add an element.
  if (!messages.empty() && messages[0]["role"] == "system") {
    nlohmann::ordered_json system = messages[0]["content"];
    messages.erase(messages.begin());
    // ordered_json keeps its members in a vector, so adding "system" may move them; the messages
    // reference must not be used from here on.
    body["system"] = std::move(system);
  }
  body["max_tokens"] = kMaxTokens;
  // An error here returns before anything has been sent.
  if (Error err = chat::AddTemperature(body, svc)) return err;
  body["stream"] = true;

  chat::Call call;
  call.url = chat::BaseUrl(svc, Endpoint("ANTHROPIC")) + "/v1/messages";
  const std::string key = svc.FormValue("key");
  call.headers = Headers(key);
  call.headers.insert(call.headers.begin(), {{"Content-Type", "application/json"},
                                             {"Accept", "text/event-stream"}});
  call.credential = !key.empty();
  call.secret = key;
  call.body = answer::Encode(body);
  call.read = ReadEvent;
  call.whole = ReadWhole;
  call.thinking = thinking;
  return chat::Post(call, stream);
}

}  // namespace

Result<std::string> Stream(const std::string& text, const threadPool::Kwargs& kwargs,
                           const config::Service& svc, const threadPool::Stream& stream) {
  // The null pointer means that no thoughts are collected; only the text is returned.
  return Ask(text, kwargs, svc, stream, nullptr);
}

Result<std::vector<std::string>> Models(const config::Service& svc) {
  chat::ModelQuery query;
  query.url = chat::BaseUrl(svc, Endpoint("ANTHROPIC")) + "/v1/models";
  query.secret = svc.FormValue("key");
  // Headers takes the key from query.secret, so that must be filled in first.
  query.headers = Headers(query.secret);
  query.names = chat::DataIds;
  return chat::ListModels(query);
}

Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream& stream) {
  // CardOf is given Ask itself rather than Stream, because Ask has the extra parameter that
  // receives the thoughts.
  return chat::CardOf(Ask, text, kwargs, svc, stream);
}

}  // namespace vesk::engines::anthropic
