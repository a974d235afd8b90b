#include "backend/engines/deepl/deepl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "backend/common/log.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"

namespace vesk::engines::deepl {

namespace {

using answer::Json;
using answer::Reader;
using OJson = nlohmann::ordered_json;

constexpr long kTimeoutMs = 10000;
constexpr const char* kReferer = "https://www.deepl.com/";

std::int64_t InitialId() {
  std::random_device rd;
  const std::uint64_t bits = ((static_cast<std::uint64_t>(rd()) << 32) | rd()) >> 11;
  const double fraction = static_cast<double>(bits) * 0x1p-53;  // 53 bits, always below 1
  return std::min<std::int64_t>(static_cast<std::int64_t>(fraction * 100000000.0), 99999999);
}

// The web page counts its requests from a random start; so do we, for the whole process.
std::atomic<std::int64_t> requestId{InitialId()};

const Headers& WebHeaders() {
  static const Headers headers{{"Content-Type", {"application/json"}},
                               {"User-Agent", {kBrowserUserAgent}},
                               {"Referer", {kReferer}}};
  return headers;
}

const lang::Table& Languages() { return lang::TableOf("deepl"); }

std::string Index(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

struct SplitAnswer {
  std::string detected;
  // The first sentence of every chunk, in order.
  std::vector<std::string> sentences;
  bool chunkWithoutSentence = false;
};

struct JobsAnswer {
  // The first sentence of the first beam of every translation, in order.
  std::vector<std::string> texts;
  bool translationWithoutText = false;
};

Error DecodeSplit(const Json& root, SplitAnswer& out) {
  Reader r;
  if (!r.Object(&root, "answer")) return r.ok() ? Error() : Error(r.message());
  std::string jsonrpc;
  std::int64_t id = 0;
  r.Read(Reader::At(&root, "jsonrpc"), jsonrpc, "jsonrpc");
  r.Read(Reader::At(&root, "id"), id, "id");
  const Json* result = Reader::At(&root, "result");
  if (r.Object(result, "result")) {
    const Json* lang = Reader::At(result, "lang");
    if (r.Object(lang, "result.lang")) {
      bool confident = false;
      r.Read(Reader::At(lang, "detected"), out.detected, "result.lang.detected");
      r.Read(Reader::At(lang, "isConfident"), confident, "result.lang.isConfident");
      const Json* langs = Reader::At(lang, "detectedLanguages");
      if (r.Object(langs, "result.lang.detectedLanguages")) {
        for (const auto& [name, share] : langs->items()) {
          double value = 0;
          r.Read(&share, value, "result.lang.detectedLanguages." + name);
        }
      }
    }
    const Json* texts = Reader::At(result, "texts");
    if (r.Array(texts, "result.texts")) {
      for (std::size_t t = 0; t < texts->size(); ++t) {
        const std::string textPath = Index("result.texts", t);
        const Json* chunks = Reader::At(&(*texts)[t], "chunks");
        r.Object(&(*texts)[t], textPath);
        if (!r.Array(chunks, textPath + ".chunks")) continue;
        for (std::size_t c = 0; c < chunks->size(); ++c) {
          const std::string chunkPath = Index(textPath + ".chunks", c);
          r.Object(&(*chunks)[c], chunkPath);
          const Json* sentences = Reader::At(&(*chunks)[c], "sentences");
          bool first = true;
          if (r.Array(sentences, chunkPath + ".sentences")) {
            for (std::size_t s = 0; s < sentences->size(); ++s) {
              const std::string sentencePath = Index(chunkPath + ".sentences", s);
              const Json* sentence = &(*sentences)[s];
              r.Object(sentence, sentencePath);
              std::string prefix, text;
              r.Read(Reader::At(sentence, "prefix"), prefix, sentencePath + ".prefix");
              r.Read(Reader::At(sentence, "text"), text, sentencePath + ".text");
              if (first) out.sentences.push_back(std::move(text));
              first = false;
            }
          }
          if (first) out.chunkWithoutSentence = true;
        }
      }
    }
  }
  return r.ok() ? Error() : Error(r.message());
}

Error DecodeJobs(const Json& root, JobsAnswer& out) {
  Reader r;
  if (!r.Object(&root, "answer")) return r.ok() ? Error() : Error(r.message());
  std::string unused;
  bool confident = false;
  r.Read(Reader::At(&root, "jsonrpc"), unused, "jsonrpc");
  const Json* result = Reader::At(&root, "result");
  if (r.Object(result, "result")) {
    r.Read(Reader::At(result, "target_lang"), unused, "result.target_lang");
    r.Read(Reader::At(result, "source_lang"), unused, "result.source_lang");
    r.Read(Reader::At(result, "source_lang_is_confident"), confident,
           "result.source_lang_is_confident");
    const Json* langs = Reader::At(result, "detectedLanguages");
    if (r.Object(langs, "result.detectedLanguages")) {
      for (const auto& [name, value] : langs->items()) {
        r.Read(&value, unused, "result.detectedLanguages." + name);
      }
    }
    const Json* translations = Reader::At(result, "translations");
    if (r.Array(translations, "result.translations")) {
      for (std::size_t t = 0; t < translations->size(); ++t) {
        const std::string path = Index("result.translations", t);
        const Json* translation = &(*translations)[t];
        r.Object(translation, path);
        r.Read(Reader::At(translation, "quality"), unused, path + ".quality");
        std::optional<std::string> text;
        const Json* beams = Reader::At(translation, "beams");
        if (r.Array(beams, path + ".beams")) {
          for (std::size_t b = 0; b < beams->size(); ++b) {
            const std::string beamPath = Index(path + ".beams", b);
            const Json* beam = &(*beams)[b];
            std::int64_t symbols = 0;
            r.Object(beam, beamPath);
            r.Read(Reader::At(beam, "num_symbols"), symbols, beamPath + ".num_symbols");
            const Json* sentences = Reader::At(beam, "sentences");
            if (!r.Array(sentences, beamPath + ".sentences")) continue;
            for (std::size_t s = 0; s < sentences->size(); ++s) {
              const std::string sentencePath = Index(beamPath + ".sentences", s);
              const Json* sentence = &(*sentences)[s];
              std::string sentenceText;
              r.Object(sentence, sentencePath);
              r.Read(Reader::At(sentence, "text"), sentenceText, sentencePath + ".text");
              const Json* ids = Reader::At(sentence, "ids");
              if (r.Array(ids, sentencePath + ".ids")) {
                for (std::size_t i = 0; i < ids->size(); ++i) {
                  std::int64_t id = 0;
                  r.Read(&(*ids)[i], id, Index(sentencePath + ".ids", i));
                }
              }
              if (b == 0 && s == 0) text = std::move(sentenceText);
            }
          }
        }
        if (text) {
          out.texts.push_back(std::move(*text));
        } else {
          out.translationWithoutText = true;
        }
      }
    }
  }
  return r.ok() ? Error() : Error(r.message());
}

// Sends one web request and decodes its answer into out; both failures come back as errors.
template <class Answer, class Decode>
Error Exchange(const std::string& address, const std::string& bytes, Answer& out, Decode decode) {
  auto sent = PostContent(address, "application/json", Body{bytes}, Client::Proxied(kTimeoutMs),
                          WebHeaders());
  if (!sent) return sent.err;
  auto parsed = answer::Parse(sent.value);
  Error err = parsed ? decode(parsed.value, out) : parsed.err;
  if (err) log::Line("json unmarshal err：", sent.value, err.message());
  return err;
}

struct SplitOutcome {
  SplitAnswer answer;
  std::int64_t id = 0;
};

Result<SplitOutcome> splitText(const std::string& address, const std::string& text,
                               const std::string& source) {
  SplitOutcome outcome;
  outcome.id = ++requestId;
  OJson params = OJson::object();
  params["texts"] = OJson::array({text});
  params["commonJobParams"] = OJson::object();
  params["commonJobParams"]["mode"] = "translate";
  params["lang"] = OJson::object();
  params["lang"]["lang_user_selected"] = source;
  OJson request = OJson::object();
  request["jsonrpc"] = "2.0";
  request["method"] = "LMT_split_text";
  request["params"] = std::move(params);
  if (outcome.id != 0) request["id"] = outcome.id;
  const std::string bytes = resolveSpaces(answer::Encode(request), outcome.id);
  if (Error err = Exchange(address, bytes, outcome.answer, DecodeSplit)) return err;
  return outcome;
}

OJson generateJobs(const std::vector<std::string>& sentences) {
  OJson jobs = OJson::array();
  for (std::size_t l = 0; l < sentences.size(); ++l) {
    OJson sentence = OJson::object();
    sentence["prefix"] = "";
    sentence["text"] = sentences[l];
    sentence["id"] = l;
    OJson before = OJson::array();
    for (std::size_t k = 0; k < l; ++k) before.push_back(sentences[k]);
    OJson after = OJson::array();
    if (l + 1 < sentences.size()) after.push_back(sentences[l + 1]);
    OJson job = OJson::object();
    job["kind"] = "default";
    job["sentences"] = OJson::array();
    job["sentences"].push_back(std::move(sentence));
    job["raw_en_context_before"] = std::move(before);
    job["raw_en_context_after"] = std::move(after);
    job["preferred_num_beams"] = 1;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

OJson generateParams(const SplitAnswer& split, const std::string& target) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  OJson params = OJson::object();
  params["jobs"] = generateJobs(split.sentences);
  params["commonJobParams"] = OJson::object();
  params["commonJobParams"]["browserType"] = 0;
  params["commonJobParams"]["mode"] = "translate";
  params["lang"] = OJson::object();
  params["lang"]["source_lang_computed"] = split.detected;
  params["lang"]["target_lang"] = target;
  params["priority"] = 1;
  params["apps"] = OJson::object();
  params["apps"]["usage"] = "11";
  params["timestamp"] = generateTimestamp(split.sentences, now);
  OJson request = OJson::object();
  request["jsonrpc"] = "2.0";
  request["method"] = "LMT_handle_jobs";
  request["params"] = std::move(params);
  return request;
}

Result<JobsAnswer> handleJobs(const std::string& address, const SplitOutcome& split,
                              const std::string& target) {
  const OJson request = generateParams(split.answer, target);
  const std::string bytes = resolveSpaces(answer::Encode(request), split.id);
  JobsAnswer jobs;
  if (Error err = Exchange(address, bytes, jobs, DecodeJobs)) return err;
  return jobs;
}

Result<std::string> generateTransRes(const JobsAnswer& jobs) {
  if (jobs.texts.empty() || jobs.translationWithoutText) return ErrNoResult;
  std::string out;
  for (const auto& text : jobs.texts) out += text;
  return out;
}

std::string getApiUrl(const std::string& api, const std::string& mirror) {
  if (!mirror.empty()) return mirror + "/v2/translate";
  if (api == "free") return Endpoint("DEEPL_FREE");
  if (api == "pro") return Endpoint("DEEPL_PRO");
  return "";
}

Result<std::string> generateProTransRes(const Json& root) {
  Reader r;
  std::vector<std::string> texts;
  if (r.Object(&root, "answer")) {
    const Json* translations = Reader::At(&root, "translations");
    if (r.Array(translations, "translations")) {
      for (std::size_t t = 0; t < translations->size(); ++t) {
        const std::string path = Index("translations", t);
        const Json* translation = &(*translations)[t];
        std::string detected, text;
        r.Object(translation, path);
        r.Read(Reader::At(translation, "detected_source_language"), detected,
               path + ".detected_source_language");
        r.Read(Reader::At(translation, "text"), text, path + ".text");
        texts.push_back(std::move(text));
      }
    }
  }
  if (!r.ok()) return Error(r.message());
  if (texts.empty()) return ErrNoResult;
  std::string out;
  for (const auto& text : texts) out += text + "\r\n";
  return out;
}

}  // namespace

std::string resolveSpaces(std::string encoded, std::int64_t n) {
  // Only member names can be followed by an unescaped quote, a colon and a quote.
  static constexpr std::string_view kBare = "hod\":\"";
  const std::string_view spaced =
      ((n + 3) % 13 == 0 || (n + 5) % 29 == 0) ? "hod\" : \"" : "hod\": \"";
  for (auto at = encoded.find(kBare); at != std::string::npos;
       at = encoded.find(kBare, at + spaced.size())) {
    encoded.replace(at, kBare.size(), spaced);
  }
  return encoded;
}

std::int64_t generateTimestamp(const std::vector<std::string>& sentences, std::int64_t nowMs) {
  std::int64_t n = 1;
  for (const auto& s : sentences) n += std::count(s.begin(), s.end(), 'i');
  return nowMs - nowMs % n + n;
}

Result<std::string> Beta(const std::string& text, const threadPool::Kwargs& kwargs,
                         const config::Service& svc) {
  const Result<std::string> target = lang::Target(Languages(), kwargs);
  if (!target) return target.err;
  const Result<std::string> source = lang::Source(Languages(), kwargs, "auto");
  if (!source) return source.err;
  const std::string mirror = svc.FormValue("mirror");
  const std::string base = mirror.empty() ? Endpoint("DEEPL_WEB") : mirror;
  auto split = splitText(base + "?method=LMT_split_text", text, source.value);
  if (!split) return split.err;
  if (split.value.answer.chunkWithoutSentence) return ErrNoResult;
  auto jobs = handleJobs(base + "?method=LMT_handle_jobs", split.value, target.value);
  if (!jobs) return jobs.err;
  return generateTransRes(jobs.value);
}

Result<std::string> Pro(const std::string& text, const threadPool::Kwargs& kwargs,
                        const config::Service& svc) {
  const Result<std::string> target = lang::Target(Languages(), kwargs);
  if (!target) return target.err;
  const Result<std::string> source = lang::Source(Languages(), kwargs, "");
  if (!source) return source.err;
  const std::string key = svc.FormValue("key");
  const std::string url = getApiUrl(svc.FormValue("api"), svc.FormValue("mirror"));
  const Headers headers{{"Content-Type", {"application/x-www-form-urlencoded"}},
                        {"Authorization", {"DeepL-Auth-Key " + key}}};
  Values form{{"text", {text}}, {"target_lang", {target.value}}};
  if (!source.value.empty()) form["source_lang"] = {source.value};
  const std::string body = FormEncode(form);
  auto sent =
      PostContent(url, "", Body{body}, Client::Proxied(kTimeoutMs).WithCredential(), headers);
  if (!sent) {
    log::Line(url);
    return sent.err;
  }
  auto parsed = answer::Parse(sent.value);
  if (!parsed) return parsed.err;
  return generateProTransRes(parsed.value);
}

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  if (svc.FormValue("api") == "beta") return Beta(text, kwargs, svc);
  return Pro(text, kwargs, svc);
}

Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream&) {
  return AsCard(Translate(text, kwargs, svc));
}

}  // namespace vesk::engines::deepl
