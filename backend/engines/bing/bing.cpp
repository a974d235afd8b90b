/*
 * Translates through Bing's JSON API with a token that comes from a separate endpoint. Beta maps
 * the languages, asks getAuth for the token, posts the text and joins the translated pieces of the
 * answer. The token, its fetch time and an optional replacement clock live in one cache that all
 * threads share under its mutex.
 */
#include "backend/engines/bing/bing.h"

#include <chrono>
#include <map>
#include <mutex>

#include "backend/engines/answer_reader.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"

namespace vesk::engines::bing {
namespace {

constexpr const char* kReferer = "https://www.example.com/";
// Applies to the translation request; the token fetch does not use it.
constexpr long kTimeoutMs = 10000;
// In seconds, the unit Now() returns.
constexpr std::int64_t kTokenLifetime = 600;

// mu guards the other three members. fetchedAt is measured on the clock that Now() reads.
struct TokenCache {
  std::mutex mu;
  std::string token;
  std::int64_t fetchedAt = 0;
  std::function<std::int64_t()> clock;
};

TokenCache& Cache() {
  static TokenCache cache;
  return cache;
}

// The clock is copied under the lock but called after it is released, so a clock function that
// uses the cache itself cannot deadlock.
std::int64_t Now() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(Cache().mu);
    clock = Cache().clock;
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const lang::Table& Languages() { return lang::TableOf("bing"); }

}  // namespace

// An empty function brings the system clock back.
void SetClockForTesting(std::function<std::int64_t()> now) {
  std::lock_guard lock(Cache().mu);
  Cache().clock = std::move(now);
}

void ResetTokenForTesting() {
  std::lock_guard lock(Cache().mu);
  Cache().token.clear();
  Cache().fetchedAt = 0;
}

std::string getAuth() {
  // Must stay ahead of the lock, because Now() takes the same non-recursive mutex.
  const std::int64_t now = Now();
  {
    std::lock_guard lock(Cache().mu);
    // A token fetched at 1000 is reused up to 1599; at 1600 a new one is requested.
    if (!Cache().token.empty() && now - Cache().fetchedAt < kTokenLifetime) return Cache().token;
  }
  // Fetched without the lock: a slow endpoint must not hold up other tasks.
  Result<Response> fetched = GetResponse(Endpoint("BING_AUTH"));
  // A failed fetch shows only as an empty string and leaves the cache as it was.
  if (!fetched) return {};
  // Only a real token is kept; an error page would otherwise be sent for ten minutes.
  if (fetched.value.status == 200 && !fetched.value.body.empty()) {
    std::lock_guard lock(Cache().mu);
    Cache().token = fetched.value.body;
    // This is the time from before the request, so a slow fetch makes the token expire early
    // rather than late.
    Cache().fetchedAt = now;
  }
  return fetched.value.body;
}

Result<std::string> Beta(const std::string& text, const threadPool::Kwargs& kwargs) {
  const Result<std::string> to = lang::Target(Languages(), kwargs);
  if (!to) return to.err;
  const Result<std::string> from = lang::Source(Languages(), kwargs, "");
  if (!from) return from.err;
  const std::string token = getAuth();

  const std::string url = Endpoint("BING_API") + "?" +
                          FormEncode({{"api-version", {"3.0"}},
                                      {"from", {from.value}},
                                      {"includeSentenceLength", {"true"}},
                                      {"to", {to.value}}});
  const Headers headers = {
      {"authorization", {token}},
      {"Referer", {kReferer}},
      {"Content-Type", {"application/json"}},
  };
  // The API takes an array of texts; one text is sent as [{"Text":"hello"}].
  nlohmann::json item = nlohmann::json::object();
  item["Text"] = text;
  nlohmann::json body = nlohmann::json::array();
  body.push_back(std::move(item));

  Result<std::string> answer =
      PostContent(url, "application/json", body, Client::Fresh(kTimeoutMs), headers);
  if (!answer) return answer.err;

  Result<answer::Json> parsed = answer::Parse(answer.value);
  if (!parsed) return Error(parsed.err.message() + answer.value);
  const answer::Json& root = parsed.value;
  // Array() treats null as absent and records no error, so without this check a null answer would
  // pass as an empty translation.
  if (root.is_null()) return ErrDecodeJson;

  answer::Reader reader;
  std::string result;
  // Skipping an entry does not hide a wrong type: the reader remembers it and the check after the
  // loops fails. Null entries are skipped without an error. [{"translations":[{"text":"Hallo"}]}]
  // gives "Hallo".
  if (reader.Array(&root, "[]betaResParam")) {
    for (const auto& entry : root) {
      if (!reader.Object(&entry, "betaResParam")) continue;
      const answer::Json* translations = answer::Reader::At(&entry, "translations");
      if (!reader.Array(translations, "betaResParam.translations")) continue;
      for (const auto& t : *translations) {
        if (!reader.Object(&t, "betaResParam.translations[]")) continue;
        std::string piece;
        reader.Read(answer::Reader::At(&t, "text"), piece, "betaResParam.translations[].text");
        result += piece;
      }
    }
  }
  // One mismatch discards all the pieces gathered so far, so a partial translation is not returned
  // as a success.
  if (!reader.ok()) return Error(reader.message() + answer.value);
  return result;
}

// The service settings are ignored, since the token takes the place of a configured key.
Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service&) {
  return Beta(text, kwargs);
}

Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream&) {
  return AsCard(Translate(text, kwargs, svc));
}

}  // namespace vesk::engines::bing
