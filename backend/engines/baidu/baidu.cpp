/*
 * Translates through Baidu's signed form API. Translate chooses the endpoint from the domain
 * setting, maps the languages, has createSign draw a salt and hash the request, and posts the
 * form. ResultText then joins the translated pieces while a Reader notes members of the wrong
 * type. The result counts only if decoding went without error and a result list was present.
 */
#include "backend/engines/baidu/baidu.h"


#include <mutex>
#include <random>

#include "backend/crypto/crypto.h"
#include "backend/engines/answer_reader.h"
#include "backend/engines/endpoints.h"
#include "backend/engines/languages.h"
#include "backend/engines/registry.h"
#include "backend/engines/request.h"

namespace vesk::engines::baidu {

namespace {

using answer::Json;
using answer::Reader;

const lang::Table& Languages() { return lang::TableOf("baidu"); }

// All threads share one generator, and drawing changes its state, hence the lock. Both bounds can
// be drawn.
int DrawSalt() {
  static std::mutex mu;
  static std::mt19937 source{std::random_device{}()};
  std::uniform_int_distribution<int> salt(32768, 65535);
  std::lock_guard lock(mu);
  return salt(source);
}

// The dst texts when the answer holds a result list; nullopt when it holds none.
std::optional<std::string> ResultText(const Json& root, Reader& r) {
  if (!r.Object(&root, "answer")) return std::nullopt;
  // The values of from and to are dropped; they are read only for the type check, so a number in
  // either place makes the whole answer fail.
  std::string unused;
  r.Read(Reader::At(&root, "from"), unused, "from");
  r.Read(Reader::At(&root, "to"), unused, "to");
  const Json* list = Reader::At(&root, "trans_result");
  if (!r.Array(list, "trans_result")) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string path = "trans_result[" + std::to_string(i) + "]";
    const Json* entry = &(*list)[i];
    std::string src, dst;
    // The return value is not needed. If the entry is no object, At gives null and dst stays
    // empty, while the mismatch kept in r makes Translate fail. A null entry adds nothing and is
    // no error.
    r.Object(entry, path);
    r.Read(Reader::At(entry, "src"), src, path + ".src");
    r.Read(Reader::At(entry, "dst"), dst, path + ".dst");
    out += dst;
  }
  return out;
}

}  // namespace

// The 16 raw bytes become 32 characters.
std::string MD5(const std::string& text) {
  return crypto::Hex(crypto::Md5(text));
}

std::pair<std::string, std::string> createSign(const std::string& text, const std::string& appId,
                                               const std::string& key, const std::string& domain) {
  std::string salt = std::to_string(DrawSalt());
  // The order is fixed, since the service builds the same string to check the signature. With
  // appId "a", text "hi", salt "40000", no domain and key "k", the hash is taken over "ahi40000k".
  std::string sign = MD5(appId + text + salt + domain + key);
  return {std::move(salt), std::move(sign)};
}

Result<std::string> Translate(const std::string& text, const threadPool::Kwargs& kwargs,
                              const config::Service& svc) {
  const std::string appId = svc.FormValue("id");
  const std::string key = svc.FormValue("key");
  const std::string setting = svc.FormValue("domain");
  // Any setting other than "generate", even an empty one, selects the field endpoint. For general
  // translation the domain is empty and so adds nothing to the signature.
  const bool general = setting == "generate";
  const std::string domain = general ? "" : setting;
  const std::string url = Endpoint(general ? "BAIDU_GENERAL" : "BAIDU_FIELD");

  const Result<std::string> to = lang::Target(Languages(), kwargs);
  if (!to) return to.err;
  const Result<std::string> from = lang::Source(Languages(), kwargs, "auto");
  if (!from) return from.err;

  // The form below must carry exactly the text, appId, salt and domain that were signed; changing
  // one of them after this line would break the signature.
  auto [salt, sign] = createSign(text, appId, key, domain);
  const Values form{{"q", {text}},       {"from", {from.value}}, {"to", {to.value}},
                    {"appid", {appId}},  {"salt", {salt}},       {"sign", {sign}},
                    {"domain", {domain}}};
  auto sent = PostUrlForm(url, form, Client{}.WithCredential());
  if (!sent) return sent.err;

  // Refusals come back as error objects of any status; their text is the message.
  auto parsed = answer::Parse(sent.value);
  Reader r;
  std::optional<std::string> result;
  if (parsed) result = ResultText(parsed.value, r);
  // Holds the parser's error or else the first mismatch. It is empty for well-formed JSON without
  // a result list, and the message returned is then just the body.
  const std::string decodeError = !parsed ? parsed.err.message() : r.message();
  if (decodeError.empty() && result) return *result;
  return Error(decodeError + answer::ValidUtf8(sent.value));
}

// The stream goes unused, as the answer arrives in one piece.
Result<threadPool::Card> Answer(const std::string& text, const threadPool::Kwargs& kwargs,
                                const config::Service& svc, const threadPool::Stream&) {
  return AsCard(Translate(text, kwargs, svc));
}

}  // namespace vesk::engines::baidu
