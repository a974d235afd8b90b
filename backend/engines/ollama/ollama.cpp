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
  if (line.empty()) return {};
  auto parsed = chat::ParseLine(line);
  if (!parsed) return {.unreadable = true};
  const answer::Json& root = parsed.value;
  const answer::Json* error = Reader::At(&root, "error");
  if (error != nullptr && error->is_string()) return {.failed = true, .error = chat::Text(error)};
  const answer::Json* content = Reader::At(Reader::At(&root, "message"), "content");
  const answer::Json* done = Reader::At(&root, "done");
  return {.text = chat::Text(content),
          .done = done != nullptr && done->is_boolean() && done->get<bool>()};
}

// {"message":{"content":…},"done":true} spread over several lines: the answer of a
// server that does not stream.
chat::Line ReadWhole(const answer::Json& root) {
  const answer::Json* content = Reader::At(Reader::At(&root, "message"), "content");
  if (content == nullptr || !content->is_string()) return {};
  return {.text = chat::Text(content), .done = true};
}

}  // namespace

Result<std::string> Stream(const std::string& text, const threadPool::Kwargs& kwargs,
                           const config::Service& svc, const threadPool::Stream& stream) {
  auto started = chat::Body(text, kwargs, svc);
  if (!started) return started.err;
  nlohmann::ordered_json body = std::move(started.value);
  body["stream"] = true;

  chat::Call call;
  call.url = chat::BaseUrl(svc, Endpoint("OLLAMA")) + "/api/chat";
  call.headers = {{"Content-Type", "application/json"}};
  call.body = answer::Encode(body);
  call.read = ReadLine;
  call.whole = ReadWhole;
  return chat::Post(call, stream);
}

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  return Stream(text, kwargs, svc, threadPool::Stream{});
}

Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream& stream) {
  return AsCard(Stream(text, kwargs, svc, stream));
}

}  // namespace vesk::engines::ollama
