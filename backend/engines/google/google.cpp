/*
 * Sends a text to Google's web translation endpoint as query parameters and turns the JSON answer
 * into a card: the joined translation plus, where the answer has them, a word's meanings.
 * TranslateCard does the whole job; Translate keeps only its text, and Answer adapts it to the
 * streaming signature. Both language codes are settled before the request, so an unsupported one
 * costs no network call.
 */
#include "backend/engines/google/google.h"

#include <vector>

#include "backend/common/log.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"

namespace vesk::engines::google {
namespace {

constexpr const char* kKey = "870";
constexpr const char* kReferer = "https://translate.google.com/";
constexpr long kTimeoutMs = 6000;
// A diagnostic line should stay readable even when the answer is huge.
constexpr std::size_t kMaxLogged = 64 * 1024;

const Headers& HeaderTable() {
  static const Headers headers = {
      {"Content-Type", {"html/text"}},
      {"User-Agent", {kBrowserUserAgent}},
      {"Referer", {kReferer}},
  };
  return headers;
}

const lang::Table& Languages() { return lang::TableOf("google"); }

// The limit counts bytes; a body shorter than 65536 is logged whole.
void LogAnswer(const std::string& body) { log::Line(body.substr(0, kMaxLogged)); }

// A card shows a word's meanings compactly: a few parts of speech, a few terms each.
constexpr std::size_t kMaxParts = 8;
constexpr std::size_t kMaxTerms = 8;

// The meanings in "dict": [{"pos": "noun", "terms": ["苹果", ...]}, ...]. Parts that
// do not have this shape are left out; they never cost the translation.
std::vector<threadPool::Meanings> Meanings(const answer::Json* dict) {
  std::vector<threadPool::Meanings> out;
  // No meanings is a normal outcome: a null or non-array dict gives an empty list, and the
  // translation still stands.
  if (dict == nullptr || !dict->is_array()) return out;
  for (const auto& part : *dict) {
    // The cap counts the parts kept, not those looked at, so a skipped part takes no slot. The
    // terms below are capped the same way.
    if (out.size() == kMaxParts) break;
    const answer::Json* pos = answer::Reader::At(&part, "pos");
    const answer::Json* terms = answer::Reader::At(&part, "terms");
    if (pos == nullptr || !pos->is_string() || terms == nullptr || !terms->is_array()) continue;
    threadPool::Meanings m{pos->get<std::string>(), {}};
    for (const auto& term : *terms) {
      if (m.terms.size() == kMaxTerms) break;
      if (term.is_string() && !term.get_ref<const std::string&>().empty())
        m.terms.push_back(term.get<std::string>());
    }
    // A part left without a usable term is dropped, so the card gets no heading with nothing under
    // it.
    if (!m.terms.empty()) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

Result<threadPool::Card> TranslateCard(const std::string& text, const threadPool::Kwargs& kwargs,
                                       const config::Service&) {
  const Result<std::string> tl = lang::Target(Languages(), kwargs);
  if (!tl) return tl.err;
  const Result<std::string> sl = lang::Source(Languages(), kwargs, "auto");
  if (!sl) return sl.err;
  // The text is the one value escaped here, as it may hold "&" or "#"; sl and tl come from the
  // language table or the literal "auto".
  const std::string url = Endpoint("GOOGLE") + "?client=gtx&sl=" + sl.value + "&tl=" + tl.value +
                          "&dj=1"
                          "&dt=t&dt=bd&dt=qc&dt=rm&dt=ex&dt=at&dt=ss&dt=rw&dt=ld&key=" +
                          kKey + "&q=" + QueryEscape(text);
  Result<std::string> answer = PostContent(url, "application/json", nlohmann::json(),
                                           Client::Proxied(kTimeoutMs), HeaderTable());
  if (!answer) return answer.err;

  Result<answer::Json> parsed = answer::Parse(answer.value);
  if (!parsed) {
    LogAnswer(answer.value);
    return parsed.err;
  }
  const answer::Json& root = parsed.value;
  // The checks below are gathered in one reader and judged once at ok(), so their single results
  // need not be tested. Only haveSentences is kept, because it guards the dereferences of
  // sentences.
  answer::Reader reader;
  reader.Object(&root, "answer");
  const answer::Json* sentences = answer::Reader::At(&root, "sentences");
  const bool haveSentences = reader.Array(sentences, "answer.sentences");
  const answer::Json* dict = answer::Reader::At(&root, "dict");
  reader.Array(dict, "answer.dict");
  if (haveSentences) {
    for (const auto& s : *sentences) reader.Object(&s, "answer.sentences[]");
  }
  if (!reader.ok()) {
    LogAnswer(answer.value);
    return Error(reader.message());
  }
  // Reached only when the reader had no complaint, so a missing or empty list means no result, not
  // a malformed answer.
  if (!haveSentences || sentences->empty()) return ErrNoResult;

  // The last element carries transliteration, never translation.
  std::string result;
  // With three elements, indexes 0 and 1 are joined and index 2 is left out. An element without a
  // string "trans" adds nothing.
  for (std::size_t i = 0; i + 1 < sentences->size(); ++i) {
    const answer::Json* trans = answer::Reader::At(&(*sentences)[i], "trans");
    if (trans != nullptr && trans->is_string()) result += trans->get_ref<const std::string&>();
  }
  // dict points into parsed, which dies on return; Meanings copies the strings out before that.
  return threadPool::Card{std::move(result), Meanings(dict)};
}

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  Result<threadPool::Card> card = TranslateCard(text, kwargs, svc);
  if (!card) return card.err;
  return std::move(card.value.text);
}

// The stream argument is unused: no partial text is reported, and a stop request does not cut the
// call short.
Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream&) {
  return TranslateCard(text, kwargs, svc);
}

}  // namespace vesk::engines::google
