// The large-model stream readers through the real request: a loopback server sends
// a text cut into events at any byte (inside a character too), with any line ends.
// Oracle: the text shown is the text sent (bytes that are no text as U+FFFD), from
// its first word on.
// Input: first byte picks the protocol (bit 0) and the line end (bits 1-2); the
// second is the piece length; the rest is the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/config/store.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/ollama/ollama.h"
#include "backend/engines/openai/openai.h"
#include "fuzz/support/answer_server.h"
#include "fuzz/support/direct_proxy.h"

namespace {

using namespace vesk;

fuzzing::AnswerServer* g_server;

// Bytes as they stand inside a JSON string: only what JSON requires is escaped;
// bytes that are not UTF-8 stay raw, as servers send them.
std::string JsonBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

config::Service Svc(const std::string& engine) {
  auto doc = std::make_shared<config::SettingsForm>();
  config::TransService entry;
  entry.name = engine;
  entry.form = config::StrMap{{"url", g_server->Origin() + (engine == "openai" ? "/v1" : "")}};
  doc->transServices = std::vector<config::TransService>{entry};
  return config::Service(doc, &doc->transServices->front());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_server = new fuzzing::AnswerServer();
  fuzzing::UseNoSystemProxy();
  config::Publish(config::SettingsForm{});
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  ::close(devnull);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool openAi = (data[0] & 1) == 0;
  static const char* const kEnds[] = {"\n", "\r", "\r\n", "\n"};
  const std::string eol = kEnds[(data[0] >> 1) & 3];
  const std::size_t piece = 1 + data[1] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string body;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string content = JsonBytes(text.substr(at, piece));
    if (openAi)
      body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}" + eol + eol;
    else
      body += "{\"message\":{\"content\":\"" + content + "\"},\"done\":false}" + eol;
  }
  body += openAi ? "data: [DONE]" + eol + eol : "{\"done\":true}" + eol;
  g_server->Queue({fuzzing::Answer{200, body}});

  const threadPool::Kwargs kwargs{{"tl", "en"}, {"sl", "zh"}};
  Result<std::string> got = openAi ? engines::openai::Stream("x", kwargs, Svc("openai"), {})
                                   : engines::ollama::Stream("x", kwargs, Svc("ollama"), {});
  if (!got) std::abort();
  // A reasoning model's thoughts are kept out of the text: no oracle for those.
  if (text.find("think>") != std::string_view::npos) return 0;
  // The answer starts at its first word.
  std::string sent = engines::answer::ValidUtf8(text);
  sent.erase(0, sent.find_first_not_of(" \t\r\n"));
  if (got.value != sent) std::abort();
  return 0;
}
