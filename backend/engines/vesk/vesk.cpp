/*
 * Posts a text as JSON with the user's app id, key and chosen engine, and joins the strings the
 * server returns into the translation. Translate settles both languages before sending, then lets
 * Decode check the shape of the answer and generateTransRes its result code; Answer wraps the
 * outcome as a card.
 */
#include "backend/engines/vesk/vesk.h"

#include "backend/common/log.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"

namespace vesk::engines::vesk {

namespace {

using answer::Json;
using answer::Reader;
using OJson = nlohmann::ordered_json;

constexpr long kTimeoutMs = 10000;
constexpr const char* kReferer = "https://vesk-translator.example/";

// Built once at the first call, which C++ makes thread-safe, so workers can share the reference
// for the life of the program.
const Headers& ServiceHeaders() {
  static const Headers headers{{"Content-Type", {"application/json"}},
                               {"User-Agent", {kBrowserUserAgent}},
                               {"Referer", {kReferer}}};
  return headers;
}

const lang::Table& Languages() { return lang::TableOf("vesk"); }

struct TransRes {
  std::int64_t code = 0;
  std::vector<std::string> result;
};

// out may be partly filled when an error comes back, so read it only after checking the error.
Error Decode(const Json& root, TransRes& out) {
  Reader r;
  if (r.Object(&root, "answer")) {
    r.Read(Reader::At(&root, "code"), out.code, "code");
    const Json* list = Reader::At(&root, "result");
    if (r.Array(list, "result")) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        std::string text;
        r.Read(&(*list)[i], text, "result[" + std::to_string(i) + "]");
        out.result.push_back(std::move(text));
      }
    }
  }
  return r.ok() ? Error() : Error(r.message());
}

// Only code 0 counts as success. The pieces are joined as they come: "Hello " and "world" give
// "Hello world", and an empty list gives an empty translation.
Result<std::string> generateTransRes(const TransRes& answer) {
  // The server's reason for a refusal is not for the user.
  if (answer.code != 0) return ErrNoResult;
  std::string out;
  for (const auto& text : answer.result) out += text;
  return out;
}

}  // namespace

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  const Result<std::string> tl = lang::Target(Languages(), kwargs);
  if (!tl) return tl.err;
  const Result<std::string> sl = lang::Source(Languages(), kwargs, "auto");
  if (!sl) return sl.err;
  OJson body = OJson::object();
  body["appId"] = svc.FormValue("id");
  body["appKey"] = svc.FormValue("key");
  body["engine"] = svc.FormValue("engine");
  body["sl"] = sl.value;
  // The whole text goes as one element of the list, however many lines it has.
  body["texts"] = OJson::array({text});
  body["tl"] = tl.value;
  const std::string bytes = answer::Encode(body);

  auto sent = PostContent(Endpoint("VESK"), "application/json", Body{bytes},
                          Client::Fresh(kTimeoutMs).WithCredential(), ServiceHeaders());
  if (!sent) {
    // The key is masked in a copy made after encoding, so bytes still matches what was sent while
    // the error shows "***".
    OJson shown = body;
    shown["appKey"] = "***";
    return answer::MaskRequest(sent.err, bytes, answer::Encode(shown));
  }
  auto parsed = answer::Parse(sent.value);
  TransRes decoded;
  Error err = parsed ? Decode(parsed.value, decoded) : parsed.err;
  if (err) {
    // The raw answer goes to the log only; the caller gets just the decoding error.
    log::Line(sent.value);
    return err;
  }
  return generateTransRes(decoded);
}

// The stream is ignored: one request brings the whole translation.
Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream&) {
  return AsCard(Translate(text, kwargs, svc));
}

}  // namespace vesk::engines::vesk
