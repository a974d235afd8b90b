#include "backend/engines/chat.h"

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
  const lang::Table& names = lang::TableOf(svc.GetName().value);
  const auto it = names.find(code);
  return it == names.end() ? code : it->second;
}

std::string Arg(const threadPool::Kwargs& kwargs, const char* key) {
  const auto it = kwargs.find(key);
  return it == kwargs.end() ? std::string() : it->second;
}

// The service's message in an error answer: {"error":{"message":…}}, {"error":"…"}
// or {"message":"…"}; otherwise the start of the body.
std::string ServiceMessage(const std::string& body) {
  auto parsed = answer::Parse(body);
  if (parsed) {
    const auto& root = parsed.value;
    const answer::Json* error = answer::Reader::At(&root, "error");
    const answer::Json* message = answer::Reader::At(error, "message");
    for (const answer::Json* m : {message, error, answer::Reader::At(&root, "message")})
      if (m != nullptr && m->is_string() && !m->get<std::string>().empty())
        return m->get<std::string>();
  }
  return body.substr(0, 300);
}

// A stream that ended early keeps what it said, with the reason after it.
Error Cut(const std::string& soFar, const std::string& why, const Error& cause = Error()) {
  std::string text = soFar.empty() ? why : soFar + "\n\n" + why;
  if (!cause) return Error(std::move(text));
  return Error(cause.kind(), std::move(text), cause.status(), cause.about());
}

}  // namespace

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

Result<std::string> Post(const Call& call, const threadPool::Stream& stream) {
  const std::string where = "Post \"" + call.url + "\": ";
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
  req.stop = stream.stop;

  long status = 0;
  std::string refusal;  // the body of an answer other than 200, read whole
  std::string pending;  // the start of a line not complete yet
  std::string text;
  bool done = false;
  std::string serviceError;
  // The 200 body while no line has said anything: it may be one JSON object rather
  // than a stream.
  std::string raw;
  bool streamed = false;
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (done || !serviceError.empty()) return;
    Line got = call.read(line);
    streamed = streamed || got.failed || got.done || !got.text.empty();
    if (got.failed) {
      serviceError = got.error.empty() ? "unknown error" : got.error;
      return;
    }
    if (!got.text.empty()) {
      text += got.text;
      if (stream.partial) stream.partial(text);
    }
    done = got.done;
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
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      take(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
    if (streamed) raw.clear();
    // Nothing more is wanted after the end or an error.
    return !done && serviceError.empty();
  };
  Result<net::Response> sent = net::Send(req);
  if (stream.stop.stop_requested()) return Cut(text, kStopped);
  if (status == 200 && !pending.empty()) take(pending);
  if (!serviceError.empty()) return Cut(text, "error：" + serviceError);
  if (status != 0 && status != 200)
    return Error(Error::Kind::kStatus,
                 "error：status " + std::to_string(status) + ": " + ServiceMessage(refusal),
                 status);
  if (done) return text;
  if (status == 200 && !streamed) {
    if (auto parsed = answer::Parse(raw); parsed && parsed.value.is_object()) {
      const answer::Json* error = answer::Reader::At(&parsed.value, "error");
      if (error != nullptr && !error->is_null()) return Error("error：" + ServiceMessage(raw));
      if (call.whole) {
        Line got = call.whole(parsed.value);
        if (got.done) return std::move(got.text);
      }
    }
  }
  if (sent.err) {
    const Error failed = TransportError(where, req, sent);
    return Cut(text, "error：" + failed.message(), failed);
  }
  return Cut(text, "error：the answer ended before it was complete");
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

std::string BaseUrl(const config::Service& svc, const std::string& fallback) {
  std::string base = svc.FormValue("url");
  if (base.empty()) base = fallback;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace vesk::engines::chat
