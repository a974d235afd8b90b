/*
 * Translates through an Ollama server's chat endpoint and lists the models it offers. Ask builds
 * the request and hands chat::Post two readers, one for streamed lines and one for a whole
 * document; Stream, Translate and Answer are entry points around it that differ in the stream they
 * pass and in whether the model's thinking is collected.
 */
#include "backend/engines/ollama/ollama.h"

#include "backend/engines/answer_reader.h"
#include "backend/engines/chat.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/registry.h"

namespace vesk::engines::ollama {
namespace {

using answer::Reader;

// One line: {"message":{"content":…},"done":false}, the last with "done":true, or
// {"error":"…"}.
chat::Line ReadLine(std::string_view line) {
  // An empty line carries nothing: no text, no error and not the end.
  if (line.empty()) return {};
  auto parsed = chat::ParseLine(line);
  if (!parsed) return {.unreadable = true};
  const answer::Json& root = parsed.value;
  const answer::Json* error = Reader::At(&root, "error");
  // Tested before the message, so a line with an error string counts as failed whatever else it
  // holds.
  if (error != nullptr && error->is_string()) return {.failed = true, .error = chat::Text(error)};
  const answer::Json* message = Reader::At(&root, "message");
  const answer::Json* done = Reader::At(&root, "done");
  // Only a boolean true ends the answer; a missing "done" or one of another type reads as false.
  return {.text = chat::Text(Reader::At(message, "content")),
          .done = done != nullptr && done->is_boolean() && done->get<bool>(),
          .thinking = chat::Text(Reader::At(message, "thinking"))};
}

// {"message":{"content":…},"done":true} spread over several lines: the answer of a
// server that does not stream.
chat::Line ReadWhole(const answer::Json& root) {
  const answer::Json* message = Reader::At(&root, "message");
  const answer::Json* content = Reader::At(message, "content");
  // Without a string "content" the document is no answer, so the result stays at its defaults,
  // with done not set.
  if (content == nullptr || !content->is_string()) return {};
  return {.text = chat::Text(content),
          .done = true,
          .thinking = chat::Text(Reader::At(message, "thinking"))};
}

// The common path of the three translating entry points. A failure to build the body returns
// before any request is made. thinking is where the model's thoughts go; Stream passes null
// because it returns the text alone.
Result<std::string> Ask(const std::string& text, const threadPool::Kwargs& kwargs,
                        const config::Service& svc, const threadPool::Stream& stream,
                        std::string* thinking) {
  auto started = chat::Body(text, kwargs, svc);
  if (!started) return started.err;
  nlohmann::ordered_json body = std::move(started.value);
  body["stream"] = true;
  // The key is written only to turn thinking off; otherwise this function leaves the matter to the
  // body as built.
  if (chat::ThinkingOff(svc)) body["think"] = false;

  chat::Call call;
  call.url = chat::BaseUrl(svc, Endpoint("OLLAMA")) + "/api/chat";
  call.headers = {{"Content-Type", "application/json"}};
  call.body = answer::Encode(body);
  // Both readers are set because the server may answer line by line or with one document spread
  // over several lines, which ReadLine could not parse piece by piece.
  call.read = ReadLine;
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
  // The base address is worked out as in Ask, so the list comes from the server that will
  // translate.
  query.url = chat::BaseUrl(svc, Endpoint("OLLAMA")) + "/api/tags";
  // Entries without a string "name" are skipped, and an answer without a "models" array yields an
  // empty list.
  query.names = [](const answer::Json& root) {
    std::vector<std::string> names;
    if (const answer::Json* models = Reader::At(&root, "models");
        models != nullptr && models->is_array())
      for (const answer::Json& m : *models)
        if (const answer::Json* name = Reader::At(&m, "name"); name != nullptr && name->is_string())
          names.push_back(name->get<std::string>());
    return names;
  };
  return chat::ListModels(query);
}

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  // A default Stream has a stop token that never fires and an empty partial callback, so the
  // request is still streamed but only the final text comes back.
  return Stream(text, kwargs, svc, threadPool::Stream{});
}

Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream& stream) {
  // Ask is passed instead of Stream because it has the thinking parameter that a card needs.
  return chat::CardOf(Ask, text, kwargs, svc, stream);
}

}  // namespace vesk::engines::ollama
