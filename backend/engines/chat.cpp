#include "backend/engines/chat.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "backend/engines/answer_reader.h"
#include "backend/engines/languages.h"
#include "backend/engines/request.h"

namespace vesk::engines::chat {

const char* const kDefaultPrompt =
    "You are a translation engine. Translate the user's text from {from} into {to}. "
    "Reply with the translation only: keep the meaning, tone and line breaks, and add "
    "nothing else (no quotes, no notes, no explanations).";

namespace {

// Models follow language names more reliably than codes (the engine's language
// table holds them); an unknown code is passed on as it is.
std::string LanguageName(const config::Service& svc, const std::string& code) {
  const lang::Table& names = lang::TableOf(svc.GetEngine());
  const auto it = names.find(code);
  return it == names.end() ? code : it->second;
}

std::string Arg(const threadPool::Kwargs& kwargs, const char* key) {
  const auto it = kwargs.find(key);
  return it == kwargs.end() ? std::string() : it->second;
}

// The service's message in an error answer: {"error":{"message":…}}, {"error":"…"}
// or {"message":"…"}; otherwise the start of the body, masked before it is cut.
std::string ServiceMessage(const std::string& body, const std::string& secret) {
  auto parsed = answer::Parse(body);
  if (parsed) {
    const auto& root = parsed.value;
    const answer::Json* error = answer::Reader::At(&root, "error");
    const answer::Json* message = answer::Reader::At(error, "message");
    for (const answer::Json* m : {message, error, answer::Reader::At(&root, "message")})
      if (m != nullptr && m->is_string() && !m->get<std::string>().empty())
        return m->get<std::string>();
  }
  return CutMasked(answer::ValidUtf8(body), 300, secret);
}

// Bytes that are not UTF-8 travel through the JSON parser as code points
// U+10FF00 + byte (the last private-use block), and come back out in Text.
constexpr unsigned char kKeptLead0 = 0xF4, kKeptLead1 = 0x8F;

std::string KeepBytes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const int len = answer::Utf8Length(line, i);
    // A character of the block used here is kept byte by byte, so it comes back as it was.
    const bool ours = len == 4 && static_cast<unsigned char>(line[i]) == kKeptLead0 &&
                      static_cast<unsigned char>(line[i + 1]) == kKeptLead1 &&
                      (static_cast<unsigned char>(line[i + 2]) & 0xFC) == 0xBC;
    if (len > 0 && !ours) {
      out.append(line.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
      continue;
    }
    for (std::size_t end = i + (ours ? 4 : 1); i < end; ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      out += static_cast<char>(kKeptLead0);
      out += static_cast<char>(kKeptLead1);
      out += static_cast<char>(0xBC | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// A stream that ended early keeps what it said, with the reason after it.
Error Cut(const std::string& soFar, const std::string& why, const Error& cause = Error()) {
  std::string text = soFar.empty() ? why : soFar + "\n\n" + why;
  if (!cause) return Error(std::move(text));
  return Error(cause.kind(), std::move(text), cause.status(), cause.about());
}

std::string Seconds(long ms) { return std::to_string((ms + 999) / 1000); }

}  // namespace

Result<nlohmann::json> ParseLine(std::string_view line) {
  return answer::Parse(KeepBytes(line));
}

std::string Text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return "";
  const std::string& s = value->get_ref<const std::string&>();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (i + 3 < s.size() && c(0) == kKeptLead0 && c(1) == kKeptLead1 && (c(2) & 0xFC) == 0xBC &&
        (c(3) & 0xC0) == 0x80) {
      out += static_cast<char>(((c(2) & 0x03) << 6) | (c(3) & 0x3F));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Utf8Joiner::Add(std::string_view bytes) {
  held_.append(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < held_.size()) {
    const int len = answer::Utf8Length(held_, i);
    if (len == 0) break;  // the rest of a character comes with the next piece
    if (len < 0) {
      out.append(answer::kReplacementChar);
      ++i;
    } else {
      out.append(held_, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    }
  }
  held_.erase(0, i);
  return out;
}

std::string Utf8Joiner::Finish() {
  std::string out = answer::ValidUtf8(held_);
  held_.clear();
  return out;
}

namespace {

constexpr std::string_view kOpen = "<think>", kClose = "</think>";

// How many bytes at the end of s could start tag.
std::size_t TagStart(std::string_view s, std::string_view tag) {
  for (std::size_t n = std::min(s.size(), tag.size() - 1); n > 0; --n)
    if (s.substr(s.size() - n) == tag.substr(0, n)) return n;
  return 0;
}

}  // namespace

std::string ThinkFilter::Add(std::string_view piece) {
  held_.append(piece);
  std::string shown;
  std::string_view rest = held_;
  for (;;) {
    const std::string_view tag = inside_ ? kClose : kOpen;
    const std::size_t at = rest.find(tag);
    std::string& to = inside_ ? thinking_ : shown;
    if (at == std::string_view::npos) {
      const std::size_t keep = TagStart(rest, tag);
      to.append(rest.substr(0, rest.size() - keep));
      rest.remove_prefix(rest.size() - keep);
      break;
    }
    to.append(rest.substr(0, at));
    rest.remove_prefix(at + tag.size());
    inside_ = !inside_;
  }
  held_ = std::string(rest);
  return shown;
}

std::string ThinkFilter::Finish() {
  std::string rest = std::move(held_);
  held_.clear();
  if (inside_) {
    thinking_ += rest;
    return "";
  }
  return rest;
}

std::string FillPrompt(std::string_view prompt, const std::string& text, const std::string& from,
                       const std::string& to) {
  std::string out;
  out.reserve(prompt.size() + text.size());
  for (std::size_t i = 0; i < prompt.size();) {
    if (prompt.substr(i, 6) == "{text}") {
      out += text;
      i += 6;
    } else if (prompt.substr(i, 6) == "{from}") {
      out += from;
      i += 6;
    } else if (prompt.substr(i, 4) == "{to}") {
      out += to;
      i += 4;
    } else {
      out += prompt[i++];
    }
  }
  return out;
}

Result<nlohmann::ordered_json> Messages(const std::string& text, const threadPool::Kwargs& kwargs,
                                        const config::Service& svc) {
  const std::string tl = Arg(kwargs, "tl");
  if (tl.empty()) return Error(Error::Kind::kUnsupportedTarget, "error：不支持的目标语言：");
  const std::string sl = Arg(kwargs, "sl");
  const std::string detected = sl.empty() || sl == "auto" ? lang::Detect(text) : sl;
  const std::string from =
      detected.empty() ? "the language it is written in" : LanguageName(svc, detected);
  std::string prompt = svc.FormValue("prompt");
  if (const std::string action = Arg(kwargs, "action"); !action.empty()) {
    prompt = svc.ActionPrompt(action);
    if (prompt.empty()) return Error("error：没有这个操作：" + action);
  }
  if (prompt.empty()) prompt = kDefaultPrompt;
  const std::string filled = FillPrompt(prompt, text, from, LanguageName(svc, tl));
  auto messages = nlohmann::ordered_json::array();
  if (prompt.find("{text}") != std::string::npos) {
    messages.push_back({{"role", "user"}, {"content", filled}});
  } else {
    messages.push_back({{"role", "system"}, {"content", filled}});
    messages.push_back({{"role", "user"}, {"content", text}});
  }
  return messages;
}

namespace {

Result<std::string> PostUnmasked(const Call& call, const threadPool::Stream& stream) {
  const std::string where = "Post \"" + ShownUrl(call.url) + "\": ";
  if (call.credential) {
    if (std::string why = CredentialRefusal(call.url); !why.empty()) return Error(where + why);
  }
  net::Request req;
  req.method = "POST";
  req.url = call.url;
  req.headers = call.headers;
  req.body = call.body;
  req.proxy = ProxyFor(Client{});
  req.credential = true;
  // The overall limit of the other engines bounds each wait for the next piece
  // rather than the whole answer, which may take minutes to write.
  req.timeoutMs = 0;
  req.gapMs = kOverallMs;
  req.stallSeconds = 0;
  // Bytes alone keep the connection alive, not the answer: a watch ends the
  // request when no text came in time.
  std::stop_source cancel;
  std::stop_callback follow(stream.stop, [&cancel] { cancel.request_stop(); });
  req.stop = cancel.get_token();
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> lastText{Clock::now().time_since_epoch().count()};
  std::atomic<bool> anyText{false};
  std::atomic<bool> textLate{false};
  std::atomic<bool> answerLate{false};
  const Clock::time_point began = Clock::now();
  std::jthread watch([&](std::stop_token own) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (!own.stop_requested()) {
      const long limit = anyText ? call.textGapMs : call.firstTextMs;
      const auto since = Clock::now() - Clock::time_point(Clock::duration(lastText.load()));
      if (limit > 0 && since >= std::chrono::milliseconds(limit)) {
        textLate = true;
        cancel.request_stop();
        return;
      }
      if (call.answerMs > 0 && Clock::now() - began >= std::chrono::milliseconds(call.answerMs)) {
        answerLate = true;
        cancel.request_stop();
        return;
      }
      cv.wait_for(lock, own, std::chrono::milliseconds(50), [] { return false; });
    }
  });

  long status = 0;
  std::string refusal;  // the body of an answer other than 200, read whole
  std::string pending;  // the start of a line not complete yet
  std::string text;
  bool done = false;
  int unreadable = 0;
  Utf8Joiner joiner;
  ThinkFilter think;
  Utf8Joiner thoughtJoiner;
  std::string thought;  // reasoning the service sends in its own field
  std::string serviceError;
  // The 200 body while no line has said anything: it may be one JSON object rather
  // than a stream.
  std::string raw;
  bool streamed = false;
  auto take = [&](std::string_view line) {
    if (done || !serviceError.empty()) return;
    Line got = call.read(line);
    streamed = streamed || got.failed || got.done || !got.text.empty();
    if (got.unreadable) ++unreadable;
    if (got.failed) {
      serviceError = got.error.empty() ? "unknown error" : answer::ValidUtf8(got.error);
      return;
    }
    // Thinking is no answer, but it shows the model is at work.
    if (!got.text.empty() || !got.thinking.empty()) {
      lastText = Clock::now().time_since_epoch().count();
      anyText = true;
    }
    thought += thoughtJoiner.Add(got.thinking);
    if (!got.text.empty()) {
      std::string shown = think.Add(joiner.Add(got.text));
      // The answer starts at its first word, not at the line breaks after a thought.
      if (text.empty()) shown.erase(0, shown.find_first_not_of(" \t\r\n"));
      if (!shown.empty()) {
        text += shown;
        if (stream.partial) stream.partial(text);
      }
    }
    done = got.done;
    if (done) text += think.Add(joiner.Finish()) + think.Finish();
  };
  req.onHead = [&](long s, long long) {
    status = s;
    return true;
  };
  req.onData = [&](std::string_view piece) {
    if (status != 200) {
      refusal.append(piece.substr(0, 65536 - std::min<std::size_t>(refusal.size(), 65536)));
      return true;
    }
    if (!streamed) raw.append(piece);
    pending.append(piece);
    // CR, LF and CRLF all end a line; the empty line between CR and LF says nothing.
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find_first_of("\r\n", start)) != std::string::npos;
         start = nl + 1)
      take(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
    if (streamed) raw.clear();
    // Nothing more is wanted after the end or an error.
    return !done && serviceError.empty();
  };
  Result<net::Response> sent = net::Send(req);
  watch.request_stop();
  watch.join();
  if (stream.stop.stop_requested()) return Cut(text, kStopped);
  if (status == 200 && !pending.empty()) take(pending);
  text += think.Add(joiner.Finish()) + think.Finish();
  if (call.thinking != nullptr) {
    thought += thoughtJoiner.Finish();
    *call.thinking = thought.empty() ? think.Thinking() : thought + think.Thinking();
  }
  if (answerLate && !done && serviceError.empty())
    return Cut(text, "error：" + Seconds(call.answerMs) + " 秒内没有答完，回答不完整");
  if (textLate && !done && serviceError.empty()) {
    const long limit = anyText ? call.textGapMs : call.firstTextMs;
    return Cut(text, "error：" + Seconds(limit) + " 秒没有收到回答的文字，回答不完整");
  }
  if (!serviceError.empty()) return Cut(text, "error：" + serviceError);
  if (status != 0 && status != 200)
    return Error(Error::Kind::kStatus,
                 "error：status " + std::to_string(status) + ": " +
                     ServiceMessage(refusal, call.secret),
                 status);
  // A line that could not be read may have held text: the answer is not whole.
  if (done && unreadable > 0)
    return Cut(text, "error：回答中有 " + std::to_string(unreadable) + " 段无法读取，回答不完整");
  if (done) return text;
  if (status == 200 && !streamed) {
    if (auto parsed = ParseLine(raw); parsed && parsed.value.is_object()) {
      const answer::Json* error = answer::Reader::At(&parsed.value, "error");
      if (error != nullptr && !error->is_null())
        return Error("error：" + ServiceMessage(raw, call.secret));
      if (call.whole) {
        Line got = call.whole(parsed.value);
        if (got.done) {
          ThinkFilter whole;
          std::string shown = whole.Add(answer::ValidUtf8(got.text)) + whole.Finish();
          shown.erase(0, shown.find_first_not_of(" \t\r\n"));
          if (call.thinking != nullptr) *call.thinking = got.thinking + whole.Thinking();
          return shown;
        }
      }
    }
  }
  if (sent.err) {
    const Error failed = TransportError(where, req, sent);
    return Cut(text, "error：" + failed.message(), failed);
  }
  return Cut(text, "error：the answer ended before it was complete");
}

}  // namespace

Result<std::string> Post(const Call& call, const threadPool::Stream& stream) {
  Result<std::string> got = PostUnmasked(call, stream);
  // Some services quote the key they refused; it is not shown back.
  if (got.err)
    got.err = Error(got.err.kind(), MaskSecret(got.err.message(), call.secret), got.err.status(),
                    got.err.about());
  return got;
}

Result<nlohmann::ordered_json> Body(const std::string& text, const threadPool::Kwargs& kwargs,
                                    const config::Service& svc) {
  auto messages = Messages(text, kwargs, svc);
  if (!messages) return messages.err;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["model"] = svc.FormValue("model");
  body["messages"] = std::move(messages.value);
  return body;
}

Error AddTemperature(nlohmann::ordered_json& body, const config::Service& svc) {
  const std::string t = svc.FormValue("temperature");
  if (t.empty()) return Error();
  char* end = nullptr;
  const double value = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0') return Error("error：temperature 不是数字：" + t);
  body["temperature"] = value;
  return Error();
}

std::string BaseUrl(const config::Service& svc, const std::string& fallback) {
  std::string base = svc.FormValue("url");
  if (base.empty()) base = fallback;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

Result<threadPool::Card> CardOf(AskFunc* ask, const std::string& text,
                                const threadPool::Kwargs& kwargs, const config::Service& svc,
                                const threadPool::Stream& stream) {
  threadPool::Card card;
  auto got = ask(text, kwargs, svc, stream, &card.thinking);
  if (!got) return got.err;
  card.text = std::move(got.value);
  return card;
}

bool ThinkingOff(const config::Service& svc) { return svc.FormValue("thinking") == "off"; }

std::vector<std::string> DataIds(const nlohmann::json& answer) {
  std::vector<std::string> names;
  const answer::Json* data = answer::Reader::At(&answer, "data");
  if (data == nullptr || !data->is_array()) return names;
  for (const answer::Json& m : *data)
    if (const answer::Json* id = answer::Reader::At(&m, "id"); id != nullptr && id->is_string())
      names.push_back(id->get<std::string>());
  return names;
}

Result<std::vector<std::string>> ListModels(const ModelQuery& query) {
  Client client = Client::Fresh(kOverallMs / 4);
  client.credential = !query.secret.empty();
  auto got = GetResponse(query.url, query.headers, client);
  if (!got)
    return Error(got.err.kind(), MaskSecret(got.err.message(), query.secret), got.err.status(),
                 got.err.about());
  if (got.value.status != 200)
    return Error(Error::Kind::kStatus,
                 MaskSecret("error：status " + std::to_string(got.value.status) + ": " +
                                ServiceMessage(got.value.body, query.secret),
                            query.secret),
                 got.value.status);
  auto parsed = answer::Parse(got.value.body);
  std::vector<std::string> names;
  if (parsed) names = query.names(parsed.value);
  if (!parsed || names.empty()) return Error("error：服务的回答里没有模型列表");
  return names;
}

}  // namespace vesk::engines::chat
