/*
 * Translates a text with two requests to the same endpoint: the first splits the text into
 * sentences and reports its language, the second sends those sentences back as blocks to be
 * translated. Translate settles the languages, runs analysisText, builds the second request from
 * its result and joins the returned blocks into one string, which Answer wraps as a card. Nothing
 * is kept between calls; the token is read from the service's form and put in the header of both
 * requests.
 */
#include "backend/engines/transmart/transmart.h"

#include <vector>

#include "backend/engines/answer_reader.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"

namespace vesk::engines::transmart {

namespace {

using answer::Json;
using answer::Reader;
using OJson = nlohmann::ordered_json;

const lang::Table& Languages() { return lang::TableOf("transmart"); }

OJson Header(const char* fn, const std::string& token) {
  OJson header = OJson::object();
  header["fn"] = fn;
  header["token"] = token;
  return header;
}

// The token is a credential: a refused request shows "***" in its place.
Result<std::string> Send(const OJson& request) {
  // Encoded once, so the bytes posted and the bytes handed to MaskRequest are identical.
  const std::string bytes = answer::Encode(request);
  OJson shown = request;
  shown["header"]["token"] = "***";
  auto sent = PostContent(Endpoint("TRANSMART"), "application/json", Body{bytes},
                          Client{}.WithCredential(), std::nullopt);
  if (!sent) return answer::MaskRequest(sent.err, bytes, answer::Encode(shown));
  return sent;
}

struct Analysis {
  std::string language;
  std::vector<std::string> blocks;  // the "str" of every sentence, "" when it has none
};

// Lenient: a member of another type than expected is skipped, the rest still counts.
Analysis DecodeAnalysis(const Json& root) {
  Analysis out;
  Reader r;
  r.Read(Reader::At(&root, "language"), out.language, "language");
  const Json* list = Reader::At(&root, "sentence_list");
  if (r.Array(list, "sentence_list")) {
    for (const Json& entry : *list) {
      // Declared inside the loop, so a sentence without a readable "str" adds "" and not the text
      // of the sentence before it.
      std::string str;
      r.Read(Reader::At(&entry, "str"), str, "str");
      out.blocks.push_back(std::move(str));
    }
  }
  // What r collected is not consulted here, unlike in DecodeTrans: a partly readable analysis is
  // still used.
  return out;
}

Analysis analysisText(const std::string& text, const std::string& token) {
  OJson normalize = OJson::object();
  normalize["merge_broken_line"] = "true";
  OJson request = OJson::object();
  request["header"] = Header("text_analysis", token);
  request["normalize"] = std::move(normalize);
  request["text"] = text;
  request["type"] = "plain";
  // A failed analysis still leads to the translation request, which decides the outcome.
  auto sent = Send(request);
  // An empty Analysis has no language and no blocks; Translate goes on with it and sends a null
  // block list.
  if (!sent) return {};
  auto parsed = answer::Parse(sent.value);
  if (!parsed) return {};
  return DecodeAnalysis(parsed.value);
}

struct TransAnswer {
  std::string retCode;
  std::vector<std::string> blocks;  // auto_translation_list
};

// Strict where DecodeAnalysis is lenient: whatever r recorded becomes the returned error. out may
// be partly filled by then, so use it only when the error is empty.
Error DecodeTrans(const Json& root, TransAnswer& out) {
  Reader r;
  std::string unused;
  if (r.Object(&root, "answer")) {
    const Json* header = Reader::At(&root, "header");
    if (r.Object(header, "header")) {
      double timeCost = 0;
      r.Read(Reader::At(header, "ret_code"), out.retCode, "header.ret_code");
      r.Read(Reader::At(header, "time_cost"), timeCost, "header.time_cost");
      r.Read(Reader::At(header, "type"), unused, "header.type");
      r.Read(Reader::At(header, "request_id"), unused, "header.request_id");
    }
    // Both lists are checked, but only the second one supplies text. The index in the label makes
    // a message point at one element, such as "auto_translation_list[2]".
    for (const std::string name : {"auto_translation", "auto_translation_list"}) {
      const Json* list = Reader::At(&root, name);
      if (!r.Array(list, name)) continue;
      for (std::size_t i = 0; i < list->size(); ++i) {
        std::string text;
        r.Read(&(*list)[i], text, name + "[" + std::to_string(i) + "]");
        if (name == "auto_translation_list") out.blocks.push_back(std::move(text));
      }
    }
  }
  return r.ok() ? Error() : Error(r.message());
}

// Any code but "succ" is a failure, even when blocks came along. Blocks are joined without a
// separator: "Hi. " and "Bye." give "Hi. Bye.", and an empty list gives an empty translation.
Result<std::string> generateTransRes(const TransAnswer& answer) {
  if (answer.retCode != "succ") return ErrNoResult;
  std::string out;
  for (const auto& block : answer.blocks) out += block;
  return out;
}

}  // namespace

// Both languages are resolved before anything is sent, so one that cannot be used costs no
// request.
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  const Result<std::string> to = lang::Target(Languages(), kwargs);
  if (!to) return to.err;
  const Result<std::string> chosen = lang::Source(Languages(), kwargs, "");
  if (!chosen) return chosen.err;
  const std::string token = svc.FormValue("token");
  const Analysis analysis = analysisText(text, token);

  OJson source = OJson::object();
  // The analysis names the language only when the user left the choice to the service.
  source["lang"] = chosen.value.empty() ? analysis.language : chosen.value;
  // push_back turns the null into an array at the first block; without blocks the member is sent
  // as null, not as [].
  source["text_block_list"] = nullptr;
  for (const auto& block : analysis.blocks) source["text_block_list"].push_back(block);
  OJson target = OJson::object();
  target["lang"] = to.value;
  OJson request = OJson::object();
  request["header"] = Header("auto_translation_block", token);
  request["token"] = "plain";
  request["text_domain"] = "generate";
  request["model_category"] = "normal";
  request["source"] = std::move(source);
  request["target"] = std::move(target);

  auto sent = Send(request);
  if (!sent) return sent.err;
  auto parsed = answer::Parse(sent.value);
  TransAnswer decoded;
  // A failed parse and a failed decode end alike: the message is followed by the server's answer,
  // passed through ValidUtf8 because it may hold arbitrary bytes.
  Error err = parsed ? DecodeTrans(parsed.value, decoded) : parsed.err;
  if (err) return Error(err.message() + answer::ValidUtf8(sent.value));
  return generateTransRes(decoded);
}

// The stream is ignored, since the translation arrives in one piece.
Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream&) {
  return AsCard(Translate(text, kwargs, svc));
}

}  // namespace vesk::engines::transmart
