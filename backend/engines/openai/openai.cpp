/*
 * Turns a text and a service entry into a chat-completions request and reads what comes back. Ask
 * builds the body and the headers, then gives chat::Post two readers: ReadEvent for one streamed
 * line and ReadWhole for an answer that arrives as a single JSON object. Stream calls Ask with
 * nowhere to put the thoughts, Translate is Stream with a default stream, and Answer has
 * chat::CardOf work through Ask. No state is kept between calls.
 */
#include "backend/engines/openai/openai.h"

#include "backend/engines/answer_reader.h"
#include "backend/engines/chat.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/registry.h"

namespace vesk::engines::openai {
namespace {

using answer::Reader;

// One server-sent event line: "data: <chunk>" carries a piece of the answer (or an
// error), "data: [DONE]" ends it; comments and other fields say nothing.
chat::Line ReadEvent(std::string_view line) {
  if (!line.starts_with("data:")) return {};
  line.remove_prefix(5);
  // At most one space goes, so "data:[DONE]" and "data: [DONE]" both match the end marker below.
  // That marker is not JSON and must be caught before parsing.
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (line == "[DONE]") return {.done = true};
  auto parsed = chat::ParseLine(line);
  if (!parsed) return {.unreadable = true};
  const answer::Json& root = parsed.value;
  // Looked at before the choices, so a chunk holding both counts as failed. An "error" that is
  // null counts as no error.
  if (const answer::Json* error = Reader::At(&root, "error");
      error != nullptr && !error->is_null()) {
    const answer::Json* message = Reader::At(error, "message");
    if (message != nullptr && message->is_string())
      return {.failed = true, .error = chat::Text(message)};
    // Without a message string the error itself is shown: a string as it is, anything else as
    // compact JSON. The replace handler keeps dump from throwing on invalid UTF-8.
    return {.failed = true,
            .error = error->is_string()
                         ? chat::Text(error)
                         : error->dump(-1, ' ', false, answer::Json::error_handler_t::replace)};
  }
  const answer::Json* choices = Reader::At(&root, "choices");
  // A chunk with no choices gives an empty line: no text, no failure, and not the end.
  if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
  const answer::Json& choice = (*choices)[0];
  const answer::Json* delta = Reader::At(&choice, "delta");
  const answer::Json* content = Reader::At(delta, "content");
  // Reasoning models send their thoughts beside the answer, under one of two names.
  const answer::Json* thought = Reader::At(delta, "reasoning_content");
  // The second name is also tried when the first is present but null, not only when it is missing.
  if (thought == nullptr || !thought->is_string()) thought = Reader::At(delta, "reasoning");
  // The last chunk says why the answer ended; some servers send no [DONE] after it.
  const answer::Json* finish = Reader::At(&choice, "finish_reason");
  // Null and "" both mean the answer goes on, while "stop" or any other value ends it. Text in
  // that same chunk is still returned along with done.
  const bool done = finish != nullptr && !finish->is_null() &&
                    !(finish->is_string() && finish->get_ref<const std::string&>().empty());
  return {.text = chat::Text(content), .done = done, .thinking = chat::Text(thought)};
}

// {"choices":[{"message":{"content":…}}]}: the answer of a server that does not stream.
chat::Line ReadWhole(const answer::Json& root) {
  const answer::Json* choices = Reader::At(&root, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
  const answer::Json* message = Reader::At(&(*choices)[0], "message");
  const answer::Json* content = Reader::At(message, "content");
  if (content == nullptr || !content->is_string()) return {};
  return {.text = chat::Text(content),
          .done = true,
          .thinking = chat::Text(Reader::At(message, "reasoning_content"))};
}

Result<std::string> Ask(const std::string& text, const threadPool::Kwargs& kwargs,
                        const config::Service& svc, const threadPool::Stream& stream,
                        std::string* thinking) {
  auto started = chat::Body(text, kwargs, svc);
  // A body or temperature that cannot be made returns its error here, before anything is sent.
  if (!started) return started.err;
  nlohmann::ordered_json body = std::move(started.value);
  if (Error err = chat::AddTemperature(body, svc)) return err;
  body["stream"] = true;
  // The switch most compatible servers with reasoning models take.
  if (chat::ThinkingOff(svc)) body["enable_thinking"] = false;

  chat::Call call;
  call.url = chat::BaseUrl(svc, Endpoint("OPENAI")) + "/chat/completions";
  call.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  const std::string key = svc.FormValue("key");
  // With an empty key no Authorization header is added and credential stays false, so a server
  // that needs no key can be called.
  if (!key.empty()) call.headers.emplace_back("Authorization", "Bearer " + key);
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
  return Ask(text, kwargs, svc, stream, nullptr);
}

Result<std::vector<std::string>> Models(const config::Service& svc) {
  chat::ModelQuery query;
  query.url = chat::BaseUrl(svc, Endpoint("OPENAI")) + "/models";
  query.secret = svc.FormValue("key");
  if (!query.secret.empty()) query.headers.emplace_back("Authorization", "Bearer " + query.secret);
  query.names = chat::DataIds;
  return chat::ListModels(query);
}

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  // The default stream is only a placeholder; the caller gets the text from the return value.
  return Stream(text, kwargs, svc, threadPool::Stream{});
}

Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream& stream) {
  return chat::CardOf(Ask, text, kwargs, svc, stream);
}

}  // namespace vesk::engines::openai
