// The large-model engines against loopback servers speaking each protocol: the
// request, the streamed answer, refusals, cut streams, the prompt, and through the
// workers the partial cards, a newer text stopping the old stream, and the key
// kept out of every log line.
#include "backend/engines/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

#include "backend/config/store.h"
#include "backend/engines/anthropic/anthropic.h"
#include "backend/engines/ollama/ollama.h"
#include "backend/engines/openai/openai.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"
#include "backend/engines/threadPool/pool.h"
#include "engines/support/recording_proxy.h"
#include "engines/support/recording_shell.h"
#include "engines/support/stub_server.h"

namespace vesk::engines {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using test::StubServer;

const threadPool::Kwargs kToEnglish{{"tl", "en"}, {"sl", "auto"}};

std::shared_ptr<config::SettingsForm> Doc(const std::string& engine, config::StrMap form) {
  auto doc = std::make_shared<config::SettingsForm>();
  config::TransService entry;
  entry.name = engine;
  entry.form = std::move(form);
  doc->transServices = std::vector<config::TransService>{entry};
  return doc;
}

config::Service Svc(const std::string& engine, config::StrMap form) {
  auto doc = Doc(engine, std::move(form));
  const config::TransService* view = &doc->transServices->front();
  return config::Service(doc, view);
}

// Each protocol's way of saying a piece, the end, and an error in the stream.
struct Protocol {
  std::string engine;
  std::string base;  // appended to the stub's origin for "url"
  std::string path;
  threadPool::StreamFunc fn;
  std::string (*piece)(const std::string&);
  std::string end;
  std::string error;  // an error arriving inside the stream
};

std::string SsePiece(const std::string& text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}
std::string LinePiece(const std::string& text) {
  return json{{"message", {{"role", "assistant"}, {"content", text}}}, {"done", false}}.dump() +
         "\n";
}

const Protocol kOpenAi{"openai",
                       "/v1",
                       "/v1/chat/completions",
                       openai::Stream,
                       SsePiece,
                       ": keep-alive\n\ndata: [DONE]\n\n",
                       "data: {\"error\":{\"message\":\"The server had an error\"}}\n\n"};
std::string EventPiece(const std::string& text) {
  return "event: content_block_delta\ndata: " +
         json{{"type", "content_block_delta"},
              {"index", 0},
              {"delta", {{"type", "text_delta"}, {"text", text}}}}
             .dump() +
         "\n\n";
}
const Protocol kAnthropic{
    "anthropic",
    "",
    "/v1/messages",
    anthropic::Stream,
    EventPiece,
    "event: ping\ndata: {\"type\":\"ping\"}\n\nevent: message_stop\ndata: "
    "{\"type\":\"message_stop\"}\n\n",
    "event: error\ndata: "
    "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"
    "\n\n"};
const Protocol kOllama{"ollama",
                       "",
                       "/api/chat",
                       ollama::Stream,
                       LinePiece,
                       "{\"message\":{\"content\":\"\"},\"done\":true}",
                       "{\"error\":\"model runner stopped\"}\n"};

// Answers with the first piece at once and the rest once the stub is released;
// `tail` follows the rest, or, when cut, the connection just closes.
void Pieces(StubServer& stub, httplib::Response& res, std::vector<std::string> pieces,
            std::string tail, bool cut) {
  res.set_chunked_content_provider(
      "text/event-stream", [&stub, pieces, tail, cut](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(pieces[0].data(), pieces[0].size());
        stub.Hold(10s);
        for (std::size_t i = 1; i < pieces.size(); ++i)
          sink.write(pieces[i].data(), pieces[i].size());
        sink.write(tail.data(), tail.size());
        if (cut) return false;
        sink.done();
        return true;
      });
}

TEST(ChatTest, StreamsTheAnswerInPiecesAndSendsTheRequest) {
  for (const Protocol& p : {kOpenAi, kOllama, kAnthropic}) {
    StubServer stub([&](const httplib::Request&, httplib::Response& res) {
      Pieces(stub, res, {p.piece("Hello"), p.piece(", "), p.piece("world")}, p.end, false);
    });
    std::vector<std::string> partials;
    threadPool::Stream stream;
    stream.partial = [&](const std::string& soFar) {
      partials.push_back(soFar);
      stub.Release();  // the rest only comes after the first piece was reported
    };
    auto got = p.fn("Bonjour", kToEnglish,
                    Svc(p.engine, {{"url", stub.Origin() + p.base + "/"},
                                   {"key", "sk-test"},
                                   {"model", "m1"},
                                   {"temperature", "0.2"}}),
                    stream);
    ASSERT_TRUE(got) << p.engine << ": " << got.err.message();
    EXPECT_EQ(got.value, "Hello, world") << p.engine;
    ASSERT_FALSE(partials.empty()) << p.engine;
    EXPECT_EQ(partials.front(), "Hello") << p.engine;
    EXPECT_EQ(partials.back(), "Hello, world") << p.engine;

    ASSERT_EQ(stub.Count(), 1u) << p.engine;
    const test::Seen seen = stub.Requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, p.path);
    EXPECT_EQ(seen.Header("Content-Type"), "application/json");
    const json body = json::parse(seen.body);
    EXPECT_EQ(body["model"], "m1");
    EXPECT_EQ(body["stream"], true);
    if (p.engine == "anthropic") {
      // The system prompt is a member of its own; the key and version go in headers.
      EXPECT_THAT(body["system"].get<std::string>(), HasSubstr("into English"));
      EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"Bonjour"}])"));
      EXPECT_GT(body["max_tokens"].get<int>(), 0);
      EXPECT_EQ(seen.Header("x-api-key"), "sk-test");
      EXPECT_EQ(seen.Header("anthropic-version"), "2023-06-01");
      EXPECT_FALSE(seen.HasHeader("Authorization"));
      EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
      continue;
    }
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_THAT(body["messages"][0]["content"].get<std::string>(), HasSubstr("into English"));
    EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "Bonjour"}}));
    if (p.engine == "openai") {
      EXPECT_EQ(seen.Header("Authorization"), "Bearer sk-test");
      EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
    } else {
      EXPECT_FALSE(seen.HasHeader("Authorization"));
      EXPECT_FALSE(body.contains("temperature"));
    }
  }
}

TEST(ChatTest, RefusalsShowTheServiceMessage) {
  struct Case {
    const Protocol* p;
    int status;
    std::string body, want;
  } cases[] = {
      {&kOpenAi, 401,
       R"({"error":{"message":"Incorrect API key provided: sk-secret-9.","type":"invalid_request_error","code":"invalid_api_key"}})",
       "error：status 401: Incorrect API key provided: ***."},
      {&kOpenAi, 404,
       R"({"error":{"message":"The model `nope` does not exist","code":"model_not_found"}})",
       "error：status 404: The model `nope` does not exist"},
      {&kOpenAi, 429, R"({"error":{"message":"Rate limit reached for requests"}})",
       "error：status 429: Rate limit reached for requests"},
      {&kOpenAi, 400,
       R"({"error":{"message":"This model's maximum context length is 8192 tokens.","code":"context_length_exceeded"}})",
       "error：status 400: This model's maximum context length is 8192 tokens."},
      {&kOllama, 404, R"({"error":"model \"nope\" not found, try pulling it first"})",
       "error：status 404: model \"nope\" not found, try pulling it first"},
      {&kOllama, 502, "Bad Gateway", "error：status 502: Bad Gateway"},
      {&kAnthropic, 401,
       R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key sk-secret-9"}})",
       "error：status 401: invalid x-api-key ***"},
      {&kAnthropic, 529,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "error：status 529: Overloaded"},
  };
  StubServer stub;
  for (const Case& c : cases) {
    stub.Reply(c.status, c.body);
    auto got =
        c.p->fn("x", kToEnglish,
                Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}, {"key", "sk-secret-9"}}), {});
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.err.message(), c.want);
    // The card's line comes from these, not from the text.
    EXPECT_EQ(got.err.kind(), Error::Kind::kStatus) << c.body;
    EXPECT_EQ(got.err.status(), c.status) << c.body;
  }
}

TEST(ChatTest, AStreamCutShortKeepsTheTextSoFar) {
  struct Case {
    const Protocol* p;
    bool cut;  // the connection closes early, else the stream carries an error
    std::string why;
  } cases[] = {
      {&kOpenAi, true, "error："},
      {&kOpenAi, false, "error：The server had an error"},
      {&kOllama, true, "error："},
      {&kOllama, false, "error：model runner stopped"},
      {&kAnthropic, true, "error："},
      {&kAnthropic, false, "error：Overloaded"},
  };
  for (const Case& c : cases) {
    StubServer stub([&](const httplib::Request&, httplib::Response& res) {
      Pieces(stub, res, {c.p->piece("Half "), c.p->piece("said")}, c.cut ? "" : c.p->error, c.cut);
    });
    stub.Release();
    auto got = c.p->fn("x", kToEnglish, Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}}), {});
    ASSERT_FALSE(got) << c.p->engine;
    EXPECT_THAT(got.err.message(), StartsWith("Half said\n\n" + c.why)) << c.p->engine;
  }
}

// A chunk in the shape services send: the piece, and why the answer ended (null before the last).
std::string Chunk(const std::string& text, const char* finish) {
  json choice = {{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}};
  if (finish != nullptr) choice["finish_reason"] = finish;
  return "data: " + json{{"choices", {choice}}}.dump() + "\n\n";
}

TEST(ChatTest, TheLastChunkEndsTheAnswerWithoutTheDoneLine) {
  struct Case {
    const Protocol* p;
    std::vector<std::string> pieces;
    bool cut;           // the connection closes early, else it ends cleanly
    std::string cutBy;  // empty: the answer is whole
  } cases[] = {
      {&kOpenAi, {Chunk("Half ", nullptr), Chunk("said", "stop")}, true, ""},
      {&kOpenAi, {Chunk("Half ", nullptr), Chunk("said", nullptr), Chunk("", "length")}, false, ""},
      {&kOpenAi, {Chunk("Half ", nullptr), Chunk("said", nullptr)}, true, "error："},
      {&kOpenAi, {Chunk("Half ", nullptr), Chunk("said", nullptr)}, false, "error："},
      {&kOllama, {LinePiece("Half "), LinePiece("said"), kOllama.end + "\n"}, true, ""},
  };
  for (const Case& c : cases) {
    StubServer stub([&](const httplib::Request&, httplib::Response& res) {
      Pieces(stub, res, c.pieces, "", c.cut);
    });
    stub.Release();
    auto got = c.p->fn("x", kToEnglish, Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}}), {});
    const std::string row = c.p->engine + " " + c.pieces.back();
    if (c.cutBy.empty()) {
      ASSERT_TRUE(got) << row << ": " << got.err.message();
      EXPECT_EQ(got.value, "Half said") << row;
    } else {
      ASSERT_FALSE(got) << row;
      EXPECT_THAT(got.err.message(), StartsWith("Half said\n\n" + c.cutBy)) << row;
    }
  }
}

// A server that ignores "stream" answers with one JSON body, on one line or several.
TEST(ChatTest, AnAnswerNotStreamedIsReadWhole) {
  const std::string openAiWhole =
      R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Hello, world"},"finish_reason":"stop"}]})";
  const std::string ollamaWhole =
      R"({"model":"m","message":{"role":"assistant","content":"Hello, world"},"done":true})";
  struct Case {
    const Protocol* p;
    std::string body, contentType;
    bool failed;
    std::string want;
  } cases[] = {
      {&kOpenAi, openAiWhole, "application/json", false, "Hello, world"},
      {&kOpenAi, json::parse(openAiWhole).dump(2), "text/plain", false, "Hello, world"},
      {&kOllama, ollamaWhole, "application/json", false, "Hello, world"},
      {&kOllama, json::parse(ollamaWhole).dump(2), "application/json", false, "Hello, world"},
      {&kOpenAi,
       R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota"}})",
       "application/json", true, "error：You exceeded your current quota"},
      {&kOpenAi, "{\n  \"error\": {\n    \"message\": \"Quota used up\"\n  }\n}",
       "application/json", true, "error：Quota used up"},
      {&kOllama, "{\n  \"error\": \"model runner stopped\"\n}", "application/json", true,
       "error：model runner stopped"},
      {&kAnthropic,
       R"({"type":"message","content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Hello, world"}],"stop_reason":"end_turn"})",
       "application/json", false, "Hello, world"},
  };
  StubServer stub;
  for (const Case& c : cases) {
    stub.Reply(200, c.body, c.contentType);
    auto got = c.p->fn("x", kToEnglish, Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}}), {});
    if (c.failed) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.err.message(), c.want) << c.body;
    } else {
      ASSERT_TRUE(got) << c.body << ": " << got.err.message();
      EXPECT_EQ(got.value, c.want) << c.body;
    }
  }
}

// The text a server sends is the text shown, whatever the line ends and however its
// bytes are cut into events; bytes that are not text show as U+FFFD; an event that
// cannot be read makes the answer incomplete instead of vanishing.
TEST(ChatTest, TextSentIsTextShown) {
  // Pieces with raw bytes: JSON strings spliced by hand, since a split character
  // is not valid UTF-8 on its own.
  auto sse = [](const std::string& bytes) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + bytes + "\"}}]}";
  };
  auto line = [](const std::string& bytes) {
    return "{\"message\":{\"content\":\"" + bytes + "\"},\"done\":false}";
  };
  struct Case {
    const char* name;
    const Protocol* p;
    std::vector<std::string> lines;
    std::string eol;
    std::string want;          // the answer, or the text before the note
    const char* note = nullptr;  // the note of an incomplete answer
  } cases[] = {
      {"a character split between events", &kOpenAi,
       {sse("A\xe4\xbd"), sse("\xa0\xe5"), sse("\xa5\xbd" "B"), "data: [DONE]"}, "\n\n", "A你好B"},
      {"split, one line each", &kOllama,
       {line("A\xe4"), line("\xbd\xa0\xe5\xa5"), line("\xbd" "B"), kOllama.end}, "\n", "A你好B"},
      {"bytes that are no text", &kOpenAi,
       {sse("A\xff" "B"), sse("\xe4\xbd"), sse("C"), "data: [DONE]"}, "\n\n",
       "A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD" "C"},
      {"a character never finished", &kOllama, {line("A\xe4\xbd"), kOllama.end}, "\n",
       "A\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"CR line ends", &kOpenAi, {sse("Hello, "), sse("world"), "data: [DONE]"}, "\r\r", "Hello, world"},
      {"CRLF line ends", &kOpenAi, {sse("Hello, "), sse("world"), "data: [DONE]"}, "\r\n\r\n",
       "Hello, world"},
      {"CR only, one line each", &kOllama, {line("Hello, "), line("world"), kOllama.end}, "\r",
       "Hello, world"},
      {"an event that cannot be read", &kOpenAi,
       {sse("A"), "data: {\"choices\":[{\"delta\":{\"content\":\"lost", sse("B"), "data: [DONE]"},
       "\n\n", "AB", "无法读取"},
      {"a line that cannot be read", &kOllama,
       {line("A"), "{\"message\":", line("B"), kOllama.end}, "\n", "AB", "无法读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each line in a write of its own, cut in the middle too, as servers flush.
    std::vector<std::string> writes;
    for (const std::string& l : c.lines) {
      const std::string whole = l + c.eol;
      writes.push_back(whole.substr(0, whole.size() / 2));
      writes.push_back(whole.substr(whole.size() / 2));
    }
    StubServer stub([&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream",
                                       [writes](std::size_t, httplib::DataSink& sink) {
                                         for (const std::string& w : writes) {
                                           sink.write(w.data(), w.size());
                                           std::this_thread::sleep_for(2ms);
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
    auto got = c.p->fn("x", kToEnglish, Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}}), {});
    if (!c.note) {
      ASSERT_TRUE(got) << got.err.message();
      EXPECT_EQ(got.value, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.err.message(), StartsWith(c.want + "\n\nerror："));
      EXPECT_THAT(got.err.message(), HasSubstr(c.note));
    }
  }
}

// Bytes keep a connection alive, not an answer: a server that sends only comments
// or blank lines is given up on, before the first piece of text and between pieces.
TEST(ChatTest, KeepAlivesWithoutTextEndTheWait) {
  struct Case {
    const char* name;
    std::string first;  // sent once before the keep-alives
    std::string want;
  } cases[] = {
      {"nothing but comments", "", ""},
      {"text, then blank lines", "data: A\n\n", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> gone{false};
    StubServer stub([&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/event-stream", [&, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!sent && !c.first.empty()) sink.write(c.first.data(), c.first.size());
            sent = true;
            const std::string keepAlive = c.first.empty() ? ": keep-alive\n\n" : "\n";
            for (int i = 0; i < 200 && !gone; ++i) {
              if (!sink.write(keepAlive.data(), keepAlive.size())) return false;
              std::this_thread::sleep_for(50ms);
            }
            return false;
          });
    });
    chat::Call call;
    call.url = stub.Origin() + "/chat";
    call.read = [](std::string_view l) {
      return l.starts_with("data: ") ? chat::Line{.text = std::string(l.substr(6))} : chat::Line{};
    };
    call.firstTextMs = 400;
    call.textGapMs = 400;
    auto got = chat::Post(call, {});
    gone = true;
    ASSERT_FALSE(got);
    EXPECT_THAT(got.err.message(),
                StartsWith((c.want.empty() ? "" : c.want + "\n\n") + "error：1 秒没有收到回答的文字"));
  }
}

// A key the service quotes back is masked before anything is cut, in the forms
// pages echo it, and an address's password never shows.
TEST(ChatTest, TheKeyAndAddressPasswordsNeverShowInErrors) {
  const std::string key = "sk-ab/cd+ef=0123456789ABCDEFGH";  // 30 characters
  std::string escaped;  // the key as an HTML page quotes it
  for (char ch : key) escaped += ch == '/' ? "&#x2F;" : ch == '+' ? "&#43;" : std::string(1, ch);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"cut through the key", std::string(285, '.') + " key " + key + " refused"},
      {"cut before the key ends", std::string(290, '.') + key},
      {"quoted HTML-escaped", "<html><body>Invalid key " + escaped + "</body></html>"},
      {"JSON-escaped in a message",
       R"({"error":{"message":"bad key sk-ab\/cd+ef=0123456789ABCDEFGH"}})"},
  };
  StubServer stub;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.Reply(401, c.body, "text/html");
    auto got = openai::Stream("x", kToEnglish,
                              Svc("openai", {{"url", stub.Origin() + "/v1"}, {"key", key}}), {});
    ASSERT_FALSE(got);
    const std::string& shown = got.err.message();
    for (std::size_t n = 6; n <= key.size(); ++n)
      EXPECT_THAT(shown, Not(HasSubstr(key.substr(0, n)))) << n << " characters of the key";
    EXPECT_THAT(shown, Not(HasSubstr("0123456789"))) << shown;
  }
  // user:password@ in an address stays out of every error.
  int closed;
  {
    StubServer gone;
    closed = gone.Port();
  }
  auto got = openai::Stream(
      "x", kToEnglish,
      Svc("openai", {{"url", "http://li:pa55word@127.0.0.1:" + std::to_string(closed) + "/v1"}}),
      {});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.err.message(), Not(HasSubstr("pa55word")));
  EXPECT_THAT(got.err.message(), HasSubstr("http://127.0.0.1:" + std::to_string(closed) + "/v1"));
  EXPECT_EQ(ShownUrl("https://u:p@h.example:8/a@b?c=@"), "https://h.example:8/a@b?c=@");
  EXPECT_EQ(ShownUrl("https://h.example/a@b"), "https://h.example/a@b");
}

TEST(ChatTest, PromptPlaceholders) {
  struct Case {
    std::string prompt, want;
  } cases[] = {
      {"{from}->{to}: {text}", "Japanese->English: 猫 {to}"},
      {"{text}{text}", "猫 {to}猫 {to}"},
      {"{tex}{ to}{}", "{tex}{ to}{}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chat::FillPrompt(c.prompt, "猫 {to}", "Japanese", "English"), c.want) << c.prompt;

  // A prompt that places the text itself is the whole user message.
  auto own = chat::Messages("ねこ", {{"tl", "zh"}, {"sl", "auto"}},
                            Svc("ollama", {{"prompt", "Into {to}, from {from}: {text}"}}));
  ASSERT_TRUE(own);
  EXPECT_EQ(own.value.dump(),
            R"([{"role":"user","content":"Into Simplified Chinese, from Japanese: ねこ"}])");
  auto chosen = chat::Messages("x", {{"tl", "ko"}, {"sl", "de"}}, Svc("ollama", {}));
  ASSERT_TRUE(chosen);
  EXPECT_THAT(chosen.value[0]["content"].get<std::string>(), HasSubstr("from German into Korean"));
}

// Through the workers: a card fills in pieces, and a newer text stops the old stream.
TEST(ChatPoolTest, PartialCardsThenTheFinalOneAndANewTextStopsTheOld) {
  test::FixedSystemProxy direct{Result<proxy::Setting>(proxy::Setting{"", false})};
  test::RecordingShell shell;
  const std::string key = "sk-never-logged-42";

  std::atomic<bool> oldClosed{false};
  StubServer stub([&](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("old text") != std::string::npos) {
      // Keeps the stream open with comments until a write fails: the client has gone.
      res.set_chunked_content_provider("text/event-stream",
                                       [&](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                           const std::string first = SsePiece("Old");
                                           return sink.write(first.data(), first.size());
                                         }
                                         for (int i = 0; i < 3000; ++i) {
                                           if (!sink.write(": ping\n\n", 8)) {
                                             oldClosed = true;
                                             return false;
                                           }
                                           std::this_thread::sleep_for(10ms);
                                         }
                                         return false;
                                       });
      return;
    }
    if (req.body.find("refused") != std::string::npos) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"Incorrect API key provided: )" + key + "\"}}",
                      "application/json");
      return;
    }
    res.set_chunked_content_provider(
        "text/event-stream", [](std::size_t offset, httplib::DataSink& sink) {
          const std::string first = SsePiece("New");
          if (offset == 0) return sink.write(first.data(), first.size());
          std::this_thread::sleep_for(150ms);
          const std::string rest = SsePiece(" answer") + "data: [DONE]\n\n";
          sink.write(rest.data(), rest.size());
          sink.done();
          return true;
        });
  });
  auto doc = Doc("openai", {{"url", stub.Origin() + "/v1"}, {"key", key}, {"model", "m"}});
  config::Publish(*doc);
  threadPool::TaskQueue tasks(10);
  threadPool::TaskQueue* queue = &tasks;
  threadPool::Workers workers(tasks, shell, 10);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto cards = [&] {
    std::vector<json> out;
    for (const auto& e : shell.Events("updateTransContent")) out.push_back(e.args[0][0]);
    return out;
  };
  auto waitFor = [&](auto pred) {
    for (int i = 0; i < 1000; ++i) {
      for (const json& c : cards())
        if (pred(c)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  queue->Put({"old text", "openai", "translate", kToEnglish});
  EXPECT_TRUE(waitFor([](const json& c) { return c["content"] == "Old" && c["final"] == false; }));
  queue->Put({"new text", "openai", "translate", kToEnglish});
  EXPECT_TRUE(waitFor([](const json& c) { return c["final"] == true; }));
  for (int i = 0; i < 1000 && !oldClosed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(oldClosed);

  queue->Put({"refused", "openai", "translate", kToEnglish});
  EXPECT_TRUE(waitFor([](const json& c) { return c.contains("error"); }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::vector<json> seen = cards();
  std::vector<json> finals;
  for (const json& c : seen) {
    EXPECT_EQ(c["name"], "openai");
    if (c["final"] == true) finals.push_back(c);
    EXPECT_THAT(c.dump(), Not(HasSubstr(key)));
  }
  ASSERT_EQ(finals.size(), 2u);  // the stopped stream never gives a final card
  EXPECT_EQ(finals[0]["content"], "New answer");
  EXPECT_FALSE(finals[0].contains("error"));
  EXPECT_EQ(finals[1]["error"], true);
  // A partial card came before the final one.
  auto newPartial = std::find_if(seen.begin(), seen.end(), [](const json& c) {
    return c["content"] == "New" && c["final"] == false;
  });
  EXPECT_NE(newPartial, seen.end());
  EXPECT_THAT(out + err, Not(HasSubstr(key)));
  EXPECT_THAT(stub.Requests()[0].Header("Authorization"), "Bearer " + key);
  workers.Stop();
}

// A burst of pieces and then a pause: the card shows the whole burst during the pause,
// not only when the answer ends, and still gets at most one partial per 50 ms.
TEST(ChatPoolTest, APauseAfterABurstStillShowsTheBurst) {
  test::FixedSystemProxy direct{Result<proxy::Setting>(proxy::Setting{"", false})};
  test::RecordingShell shell;
  StubServer stub([](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         const std::string first = SsePiece("A");
                                         return sink.write(first.data(), first.size());
                                       }
                                       for (const char* piece : {"B", "C"}) {
                                         std::this_thread::sleep_for(10ms);
                                         const std::string next = SsePiece(piece);
                                         sink.write(next.data(), next.size());
                                       }
                                       std::this_thread::sleep_for(1s);
                                       sink.write("data: [DONE]\n\n", 14);
                                       sink.done();
                                       return true;
                                     });
  });
  auto doc = Doc("openai", {{"url", stub.Origin() + "/v1"}, {"model", "m"}});
  config::Publish(*doc);
  threadPool::TaskQueue tasks(10);
  threadPool::Workers workers(tasks, shell, 3);
  tasks.Put({"burst", "openai", "translate", kToEnglish});
  ASSERT_TRUE(shell.WaitFor("updateTransContent", 2, 10s));
  for (int i = 0; i < 500; ++i) {
    const auto events = shell.Events("updateTransContent");
    if (events.back().args[0][0]["final"] == true) break;
    std::this_thread::sleep_for(10ms);
  }
  workers.Stop();

  const auto events = shell.Events("updateTransContent");
  ASSERT_FALSE(events.empty());
  const test::Event& last = events.back();
  ASSERT_EQ(last.args[0][0]["final"], true);
  EXPECT_EQ(last.args[0][0]["content"], "ABC");
  std::vector<test::Event> partials(events.begin(), events.end() - 1);
  ASSERT_FALSE(partials.empty());
  EXPECT_EQ(partials.back().args[0][0]["content"], "ABC");
  EXPECT_LT(partials.back().at, last.at - 500ms);
  for (std::size_t i = 0; i < partials.size(); ++i) {
    EXPECT_EQ(partials[i].args[0][0]["final"], false);
    if (i > 0) {
      EXPECT_GE(partials[i].at - partials[i - 1].at, 40ms) << i;
    }
  }
}

}  // namespace
}  // namespace vesk::engines

namespace vesk::engines {
namespace {

// One answer, written at once.
void Answer(StubServer& stub, const std::string& body) { stub.Reply(200, body, "text/event-stream"); }

// Reasoning models think before they answer: in <think> blocks (their tags cut
// anywhere between pieces) or in a field of their own. The card gets the answer;
// the thoughts travel beside it.
TEST(ChatTest, ThoughtsAreKeptOutOfTheAnswer) {
  auto reasoning = [](const std::string& text) {
    return "data: " + json{{"choices", {{{"delta", {{"reasoning_content", text}}}}}}}.dump() + "\n\n";
  };
  auto ollamaThought = [](const std::string& text) {
    return json{{"message", {{"content", ""}, {"thinking", text}}}, {"done", false}}.dump() + "\n";
  };
  auto anthropicThought = [](const std::string& text) {
    return "event: content_block_delta\ndata: " +
           json{{"type", "content_block_delta"},
                {"delta", {{"type", "thinking_delta"}, {"thinking", text}}}}
               .dump() +
           "\n\n";
  };
  struct Case {
    const char* name;
    const Protocol* p;
    std::vector<std::string> pieces;
    std::string answer, thinking;
  } cases[] = {
      {"tags cut between pieces", &kOpenAi,
       {SsePiece("<thi"), SsePiece("nk>plan"), SsePiece(" more</th"), SsePiece("ink>\n\nHello"),
        SsePiece(" there")},
       "Hello there", "plan more"},
      {"a text with a lone bracket", &kOllama,
       {LinePiece("a <"), LinePiece(" b <thinking> c"), LinePiece(" <thi")}, "a < b <thinking> c <thi",
       ""},
      {"reasoning_content", &kOpenAi, {reasoning("plan"), reasoning(" more"), SsePiece("Hello")},
       "Hello", "plan more"},
      {"ollama's thinking", &kOllama, {ollamaThought("plan"), LinePiece("Hello")}, "Hello", "plan"},
      {"thinking_delta", &kAnthropic, {anthropicThought("plan"), EventPiece("Hello")}, "Hello", "plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (const std::string& piece : c.pieces) body += piece;
    StubServer stub;
    Answer(stub, body + c.p->end);
    std::vector<std::string> partials;
    threadPool::Stream stream;
    stream.partial = [&](const std::string& soFar) { partials.push_back(soFar); };
    auto got = Find(c.p->engine)->answer(
        "x", kToEnglish, Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}}), stream);
    ASSERT_TRUE(got) << got.err.message();
    EXPECT_EQ(got.value.text, c.answer);
    EXPECT_EQ(got.value.thinking, c.thinking);
    for (const std::string& partial : partials) {
      EXPECT_THAT(partial, Not(HasSubstr("plan")));
      EXPECT_THAT(partial, Not(HasSubstr("<think>")));
    }
  }
}

// Where the API has a switch, "thinking": "off" sends it; otherwise nothing is added.
TEST(ChatTest, ThinkingOffUsesTheApisSwitch) {
  struct Case {
    const Protocol* p;
    std::string thinking;
    const char* member;
    json want;  // null: the member is not sent
  } cases[] = {
      {&kOpenAi, "off", "enable_thinking", false},
      {&kOpenAi, "", "enable_thinking", nullptr},
      {&kOllama, "off", "think", false},
      {&kOllama, "", "think", nullptr},
  };
  for (const Case& c : cases) {
    StubServer stub;
    Answer(stub, c.p->piece("ok") + c.p->end);
    auto got = c.p->fn("x", kToEnglish,
                       Svc(c.p->engine, {{"url", stub.Origin() + c.p->base}, {"thinking", c.thinking}}),
                       {});
    ASSERT_TRUE(got) << got.err.message();
    const json body = json::parse(stub.Requests().at(0).body);
    if (c.want.is_null()) {
      EXPECT_FALSE(body.contains(c.member)) << c.p->engine << " " << c.thinking;
    } else {
      EXPECT_EQ(body[c.member], c.want) << c.p->engine << " " << c.thinking;
    }
  }
}

// The shipped actions: each sends its own prompt with the placeholders filled, as
// the only message; a name the entry does not have sends nothing.
TEST(ChatTest, EachActionSendsItsOwnPrompt) {
  std::ifstream file(std::string(VESK_SOURCE_DIR_LITERAL) + "/assets/default.json");
  const json shipped = json::parse(file);
  std::vector<config::StrMap> actions;
  for (const json& svc : shipped["transServices"])
    if (svc["name"] == "openai") actions = svc["actions"].get<std::vector<config::StrMap>>();
  std::vector<std::string> names;
  for (const auto& a : actions) names.push_back(a.at("name"));
  ASSERT_EQ(names, (std::vector<std::string>{"润色", "解释", "总结"}));

  for (const Protocol* p : {&kOpenAi, &kOllama, &kAnthropic}) {
    StubServer stub;
    Answer(stub, p->piece("ok") + p->end);
    auto doc = Doc(p->engine, {{"url", stub.Origin() + p->base}, {"prompt", "TRANSLATE {text}"}});
    doc->transServices->front().actions = actions;
    const config::Service svc(doc, &doc->transServices->front());
    for (const auto& action : actions) {
      SCOPED_TRACE(p->engine + " " + action.at("name"));
      const std::size_t before = stub.Count();
      auto got = p->fn("serendipity", {{"tl", "zh"}, {"sl", "en"}, {"action", action.at("name")}},
                       svc, {});
      ASSERT_TRUE(got) << got.err.message();
      ASSERT_EQ(stub.Count(), before + 1);
      const json body = json::parse(stub.Requests().back().body);
      const std::string want =
          chat::FillPrompt(action.at("prompt"), "serendipity", "English", "Simplified Chinese");
      EXPECT_EQ(body["messages"], (json::array({{{"role", "user"}, {"content", want}}})));
      EXPECT_FALSE(body.contains("system"));
      EXPECT_THAT(want, Not(HasSubstr("{")));
    }
    const std::size_t before = stub.Count();
    auto unknown = p->fn("x", {{"tl", "zh"}, {"action", "押韵"}}, svc, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.err.message(), "error：没有这个操作：押韵");
    EXPECT_EQ(stub.Count(), before);
  }
}

// Each kind of server lists its models its own way; a refusal or an answer without
// a list is the form's error, the key never in it.
TEST(ChatTest, ModelListsFromEachKindOfServer) {
  struct Case {
    const char* name;
    std::string engine, base, path;
    int status;
    std::string body;
    std::vector<std::string> want;  // empty: an error
    std::string error;
  } cases[] = {
      {"compatible", "openai", "/v1", "/v1/models", 200,
       R"({"object":"list","data":[{"id":"deepseek-chat","object":"model"},{"id":"deepseek-reasoner"}]})",
       {"deepseek-chat", "deepseek-reasoner"}, ""},
      {"ollama", "ollama", "", "/api/tags", 200,
       R"({"models":[{"name":"qwen2.5:7b","size":1},{"name":"llama3:8b"}]})", {"qwen2.5:7b", "llama3:8b"},
       ""},
      {"anthropic", "anthropic", "", "/v1/models", 200,
       R"({"data":[{"type":"model","id":"m-large"},{"type":"model","id":"m-small"}],"has_more":false})",
       {"m-large", "m-small"}, ""},
      {"refused", "openai", "/v1", "/v1/models", 401,
       R"({"error":{"message":"Incorrect API key provided: sk-list-key"}})", {},
       "error：status 401: Incorrect API key provided: ***"},
      {"anthropic refused", "anthropic", "", "/v1/models", 403,
       R"({"type":"error","error":{"type":"permission_error","message":"no access"}})", {},
       "error：status 403: no access"},
      {"no list", "ollama", "", "/api/tags", 200, R"({"models":[]})", {},
       "error：服务的回答里没有模型列表"},
      {"not JSON", "openai", "/v1", "/v1/models", 200, "<html>portal</html>", {},
       "error：服务的回答里没有模型列表"},
  };
  StubServer stub;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.Reply(c.status, c.body);
    const std::size_t before = stub.Count();
    auto got = ModelsOf(Svc(c.engine, {{"url", stub.Origin() + c.base}, {"key", "sk-list-key"}}));
    ASSERT_EQ(stub.Count(), before + 1);
    const test::Seen seen = stub.Requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, c.path);
    if (c.engine == "openai") {
      EXPECT_EQ(seen.Header("Authorization"), "Bearer sk-list-key");
    } else if (c.engine == "anthropic") {
      EXPECT_EQ(seen.Header("x-api-key"), "sk-list-key");
    }
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.err.message(), c.error);
    } else {
      ASSERT_TRUE(got) << got.err.message();
      EXPECT_EQ(got.value, c.want);
    }
  }
  // Nobody listening: the transport's error, with the address.
  int closed;
  {
    StubServer gone;
    closed = gone.Port();
  }
  auto got = ModelsOf(Svc("ollama", {{"url", "http://127.0.0.1:" + std::to_string(closed)}}));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.err.message(), HasSubstr("/api/tags"));
}

// However steadily text comes, the whole answer is bounded.
TEST(ChatTest, TheWholeAnswerIsBounded) {
  std::atomic<bool> gone{false};
  StubServer stub([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 400 && !gone; ++i) {
        if (!sink.write("data: a\n\n", 9)) return false;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    });
  });
  chat::Call call;
  call.url = stub.Origin() + "/chat";
  call.read = [](std::string_view l) {
    return l.starts_with("data: ") ? chat::Line{.text = std::string(l.substr(6))} : chat::Line{};
  };
  call.answerMs = 500;
  auto got = chat::Post(call, {});
  gone = true;
  ASSERT_FALSE(got);
  EXPECT_THAT(got.err.message(), StartsWith("a"));
  EXPECT_THAT(got.err.message(), HasSubstr("\n\nerror：1 秒内没有答完，回答不完整"));
}

// Three large models side by side, two on one engine: each card streams from its
// own server with its own key and model, and an instance's name reaches its engine.
TEST(ChatPoolTest, InstancesStreamSideBySide) {
  test::FixedSystemProxy direct{Result<proxy::Setting>(proxy::Setting{"", false})};
  test::RecordingShell shell;
  struct Card {
    std::string name, engine;
    const Protocol* p;
  } cards[] = {{"openai", "", &kOpenAi}, {"deepseek", "openai", &kOpenAi}, {"claude", "anthropic", &kAnthropic}};
  std::vector<std::unique_ptr<StubServer>> stubs;
  auto doc = std::make_shared<config::SettingsForm>();
  doc->transServices.emplace();
  for (const Card& c : cards) {
    auto& stub = stubs.emplace_back(std::make_unique<StubServer>());
    StubServer* self = stub.get();
    stub->SetHandler([self, &c](const httplib::Request&, httplib::Response& res) {
      Pieces(*self, res, {c.p->piece(c.name + ":"), c.p->piece(" done")}, c.p->end, false);
    });
    config::TransService entry;
    entry.name = c.name;
    entry.engine = c.engine;
    entry.form = config::StrMap{
        {"url", stub->Origin() + c.p->base}, {"key", "sk-" + c.name}, {"model", "model-" + c.name}};
    doc->transServices->push_back(entry);
  }
  config::Publish(*doc);
  ASSERT_EQ(ForService("deepseek")->description->key, "openai");
  ASSERT_EQ(ForService("claude")->description->key, "anthropic");
  EXPECT_EQ(ForService("nosuch"), nullptr);

  threadPool::TaskQueue tasks(10);
  threadPool::Workers workers(tasks, shell, 10);
  for (const Card& c : cards) tasks.Put({"x", c.name, "translate", kToEnglish});
  auto seen = [&](const std::string& name, bool final) {
    for (const auto& e : shell.Events("updateTransContent")) {
      const json& card = e.args[0][0];
      if (card["name"] == name && card["final"] == final) return true;
    }
    return false;
  };
  // Every card shows its first piece while every server still holds the rest.
  for (const Card& c : cards)
    for (int i = 0; i < 1000 && !seen(c.name, false); ++i) std::this_thread::sleep_for(10ms);
  for (const Card& c : cards) EXPECT_TRUE(seen(c.name, false)) << c.name;
  for (auto& stub : stubs) EXPECT_EQ(stub->Holding(), 1u);
  for (auto& stub : stubs) stub->Release();
  for (const Card& c : cards)
    for (int i = 0; i < 1000 && !seen(c.name, true); ++i) std::this_thread::sleep_for(10ms);
  for (const auto& e : shell.Events("updateTransContent")) {
    const json& card = e.args[0][0];
    if (card["final"] == true) {
      EXPECT_EQ(card["content"], card["name"].get<std::string>() + ": done");
    }
  }
  for (std::size_t i = 0; i < stubs.size(); ++i) {
    SCOPED_TRACE(cards[i].name);
    ASSERT_TRUE(seen(cards[i].name, true));
    ASSERT_EQ(stubs[i]->Count(), 1u);
    const test::Seen req = stubs[i]->Requests()[0];
    const std::string key = "sk-" + cards[i].name;
    EXPECT_EQ(cards[i].p == &kAnthropic ? req.Header("x-api-key") : req.Header("Authorization"),
              cards[i].p == &kAnthropic ? key : "Bearer " + key);
    EXPECT_EQ(json::parse(req.body)["model"], "model-" + cards[i].name);
  }
  workers.Stop();
}

}  // namespace
}  // namespace vesk::engines
