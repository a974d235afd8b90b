#include "backend/engines/request.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "backend/pkg/proxy/proxy.h"

namespace vesk::engines {

const Error ErrDecodeJson("error：解析json错误");
const Error ErrNoResult("error：没有翻译结果");

Client Client::Fresh(long timeoutMs) { return Client{timeoutMs, std::nullopt}; }

Client Client::Proxied(long timeoutMs) {
  return Client{timeoutMs, proxy::Proxy().value_or(std::string())};
}

std::string QueryEscape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormEncode(const Values& values) {
  // std::map orders keys by unsigned byte value, which is the order wanted here.
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

namespace {

// DNS answers and TLS sessions are shared by every transfer; connections are kept
// per easy handle, and idle handles are pooled, because curl does not support one
// connection cache used by concurrent threads.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks[data].unlock();
}

Share& TheShare() {
  static Share* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* s = new Share;
    s->handle = curl_share_init();
    curl_share_setopt(s->handle, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(s->handle, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(s->handle, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return *share;
}

class HandlePool {
 public:
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, TheShare().handle);
    return h;
  }

  void Give(CURL* h) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

HandlePool& Pool() {
  static auto* pool = new HandlePool;  // lives as long as the process
  return *pool;
}

struct Lease {
  CURL* h;
  Lease() : h(Pool().Take()) {}
  ~Lease() {
    if (h != nullptr) Pool().Give(h);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct Sink {
  std::string body;
  bool overflow = false;
};

// Ends a transfer that has moved no byte for `seconds`. libcurl's own low-speed
// check averages over a window that still counts the request body, so it fires
// late or, on a slow machine, not at all.
struct StallGuard {
  long seconds = 0;
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool stalled = false;
};

int CheckStall(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
  (void)dltotal;
  (void)ultotal;
  auto* g = static_cast<StallGuard*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != g->moved) {
    g->moved = dlnow + ulnow;
    g->since = now;
    return 0;
  }
  if (now - g->since < std::chrono::seconds(g->seconds)) return 0;
  g->stalled = true;
  return 1;  // aborts the transfer
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > kMaxBody) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

struct Exchange {
  long status = 0;  // 0: no answer received
  std::string body;
  Error err;
  bool tooLarge = false;
};

std::string Verb(bool post) { return post ? "Post" : "Get"; }

Error Failed(bool post, const std::string& url, const std::string& why) {
  return Error(Verb(post) + " \"" + url + "\": " + why);
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == ':' || c >= 0x7f) return false;
  return true;
}

bool IsValue(std::string_view value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One header line; curl's "Name;" form sends a header with an empty value.
std::string Line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// body == nullptr: GET. headers: the complete set of request headers to send.
Exchange Perform(const std::string& url, const std::string* body,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const Client& client) {
  const bool post = body != nullptr;
  Exchange ex;
  for (const auto& [name, value] : headers) {
    if (!IsName(name)) {
      ex.err = Failed(post, url, "invalid header field name \"" + name + "\"");
      return ex;
    }
    if (!IsValue(value)) {
      ex.err = Failed(post, url, "invalid header field value for \"" + name + "\"");
      return ex;
    }
  }

  Lease lease;
  CURL* h = lease.h;
  if (h == nullptr) {
    ex.err = Failed(post, url, "cannot create a transfer");
    return ex;
  }

  Slist list;
  // Only the given headers: curl's own Accept and Expect are suppressed.
  for (const char* drop : {"Accept:", "Expect:"}) {
    curl_slist* next = curl_slist_append(list.get(), drop);
    if (next == nullptr) {
      ex.err = Failed(post, url, "out of memory");
      return ex;
    }
    list.release();
    list.reset(next);
  }
  for (const auto& [name, value] : headers) {
    curl_slist* next = curl_slist_append(list.get(), Line(name, value).c_str());
    if (next == nullptr) {
      ex.err = Failed(post, url, "out of memory");
      return ex;
    }
    list.release();
    list.reset(next);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  if (client.timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, client.timeoutMs);
  StallGuard guard{client.stallSeconds};
  if (client.stallSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, client.stallSeconds);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckStall);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &guard);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (client.proxy) {
    // A fixed proxy applies to every destination; an empty one means direct.
    curl_easy_setopt(h, CURLOPT_PROXY, client.proxy->c_str());
    if (!client.proxy->empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
  // The pooled handle must not keep pointers into this frame.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  ex.body = std::move(sink.body);
  if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    ex.tooLarge = true;
    ex.err = Failed(post, url, "response body larger than " + std::to_string(kMaxBody) + " bytes");
  } else if (guard.stalled) {
    ex.err = Failed(post, url,
                    "no data for " + std::to_string(client.stallSeconds) + " s, gave up");
  } else if (rc != CURLE_OK) {
    ex.err = Failed(post, url, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  return ex;
}

Result<std::string> BodyOrError(Exchange ex) {
  if (ex.err) return ex.err;
  return std::move(ex.body);
}

}  // namespace

Result<std::string> PostUrlForm(const std::string& url, const Values& values) {
  const std::string body = FormEncode(values);
  return BodyOrError(
      Perform(url, &body, {{"Content-Type", "application/x-www-form-urlencoded"}}, Client{}));
}

Result<std::string> GetWithParams(const std::string& url, const std::optional<Values>& params) {
  const std::string address = params ? url + "?" + FormEncode(*params) : url;
  return BodyOrError(Perform(address, nullptr, {}, Client{}));
}

Result<Response> GetResponse(const std::string& url, const Client& client) {
  Exchange ex = Perform(url, nullptr, {}, client);
  if (ex.err) return ex.err;
  return Response{ex.status, std::move(ex.body)};
}

Result<std::string> PostContent(const std::string& url, const std::string& contentType,
                                const Body& body, const std::optional<Client>& client,
                                const std::optional<Headers>& headers) {
  std::string bytes;
  if (const auto* raw = std::get_if<std::string>(&body)) {
    bytes = *raw;
  } else {
    try {
      // Invalid UTF-8 in a text becomes U+FFFD rather than failing the request.
      bytes = std::get<nlohmann::json>(body).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }

  std::vector<std::pair<std::string, std::string>> lines;
  bool hasType = false;
  if (headers) {
    for (const auto& [name, values] : *headers) {
      if (SameName(name, "Content-Type") && !values.empty() && !values.front().empty())
        hasType = true;
      for (const auto& v : values) lines.emplace_back(name, v);
    }
  }
  if (!hasType) {
    std::erase_if(lines, [](const auto& l) { return SameName(l.first, "Content-Type"); });
    lines.emplace_back("Content-Type", contentType);
  }

  // Without a client, a header table gets a fresh client with no time-out; the
  // shared default client has the same settings.
  Exchange ex = Perform(url, &bytes, lines, client.value_or(Client{}));
  if (ex.status == 0 || (ex.err && ex.status == 200)) return ex.err;
  if (ex.status == 200) return std::move(ex.body);
  // Past the size cap the answer is refused outright; other read failures keep
  // what was read for the status error.
  if (ex.tooLarge) return ex.err;
  return Error(std::to_string(ex.status) + "\nJsonParam:" + bytes + "\nResponse:" + ex.body);
}

Result<std::string> PostJson(const std::string& url, const Body& body,
                             const std::optional<Client>& client,
                             const std::optional<Headers>& headers) {
  return PostContent(url, "application/json", body, client, headers);
}

}  // namespace vesk::engines
