// The transport on libcurl.
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "backend/net/http.h"

namespace vesk::net {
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

// Ends a transfer that has moved no byte for `seconds`. libcurl's own low-speed
// check averages over a window that still counts the request body, so it fires
// late or, on a slow machine, not at all. It also ends a streamed answer whose next
// piece is later than gapMs, and one that was asked to stop: curl calls this about
// once a second even while nothing arrives.
struct StallGuard {
  long seconds = 0;
  long gapMs = 0;
  std::stop_token stop;
  curl_off_t moved = -1;
  curl_off_t received = -1;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastPiece = since;
  bool stalled = false;
  bool gapped = false;
  bool stopped = false;
};

int CheckStall(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* g = static_cast<StallGuard*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (g->stop.stop_requested()) {
    g->stopped = true;
    return 1;
  }
  if (dlnow != g->received) {
    g->received = dlnow;
    g->lastPiece = now;
  } else if (g->gapMs > 0 && now - g->lastPiece >= std::chrono::milliseconds(g->gapMs)) {
    g->gapped = true;
    return 1;
  }
  if (g->seconds <= 0) return 0;
  if (dlnow + ulnow != g->moved) {
    g->moved = dlnow + ulnow;
    g->since = now;
    return 0;
  }
  if (now - g->since < std::chrono::seconds(g->seconds)) return 0;
  g->stalled = true;
  return 1;  // aborts the transfer
}

struct Receiver {
  CURL* h = nullptr;
  Transport::Sink* sink = nullptr;
  bool headSent = false;
  bool refused = false;

  bool Head() {
    headSent = true;
    long status = 0;
    curl_off_t length = -1;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // curl works the redirect address out only once the transfer is over; while a
    // redirect's body is still arriving, the header itself says where (as on Windows).
    curl_header* header = nullptr;
    if ((location == nullptr || *location == '\0') && status >= 300 && status < 400 &&
        curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      location = header->value;
    return sink->head(status, length, location != nullptr ? location : "");
  }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const size_t n = size * count;
  if ((!r->headSent && !r->Head()) || !r->sink->data(data, n)) {
    r->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// One header line; curl's "Name;" form sends a header with an empty value.
std::string Line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

class CurlTransport final : public Transport {
 public:
  Result<Response> Exchange(const Request& req, long timeoutMs, Sink& sink) override {
    Response out;
    Lease lease;
    CURL* h = lease.h;
    if (h == nullptr) return Result<Response>(out, Error("cannot create a transfer"));

    Slist list;
    // Only the given headers: curl's own Accept and Expect are suppressed.
    std::vector<std::string> lines = {"Accept:", "Expect:"};
    for (const auto& [name, value] : req.headers) lines.push_back(Line(name, value));
    for (const std::string& line : lines) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next == nullptr) return Result<Response>(out, Error("out of memory"));
      list.release();
      list.reset(next);
    }

    char errbuf[CURL_ERROR_SIZE] = {0};
    Receiver receiver{h, &sink};
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    if (req.connectSeconds > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, req.connectSeconds);
    if (timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    StallGuard guard{req.stallSeconds, req.gapMs, req.stop};
    if (req.stallSeconds > 0 || req.gapMs > 0 || req.stop.stop_possible()) {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckStall);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &guard);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (req.proxy) {
      // A fixed proxy applies to every destination; an empty one means direct.
      curl_easy_setopt(h, CURLOPT_PROXY, req.proxy->c_str());
      if (!req.proxy->empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }
    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (req.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      }
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    if (rc == CURLE_OK && !receiver.headSent && !receiver.Head()) receiver.refused = true;
    // The pooled handle must not keep pointers into this frame.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

    if (receiver.refused) return Result<Response>(out, Error("ended by the receiver"));
    if (guard.stopped) {
      out.failure = Failure::kAborted;
      return Result<Response>(out, Error("ended by the receiver"));
    }
    if (guard.gapped) {
      out.failure = Failure::kTimeout;
      return Result<Response>(out, Error(TimedOut(req.gapMs)));
    }
    if (guard.stalled) {
      out.failure = Failure::kStalled;
      return Result<Response>(out, Error(Stalled(req.stallSeconds)));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT && timeoutMs > 0 && req.timeoutMs > 0) {
      out.failure = Failure::kTimeout;
      return Result<Response>(out, Error(TimedOut(req.timeoutMs)));
    }
    if (rc != CURLE_OK) {
      // Through a named proxy, the only connection curl makes is to the proxy.
      const bool viaProxy = req.proxy && !req.proxy->empty();
      const bool proxy = rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY ||
                         (viaProxy && rc == CURLE_COULDNT_CONNECT);
      out.failure = rc == CURLE_OPERATION_TIMEDOUT ? Failure::kTimeout
                    : proxy                        ? Failure::kProxy
                                                   : Failure::kTransport;
      return Result<Response>(out, Error(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Transport> NewNative() { return std::make_unique<CurlTransport>(); }

}  // namespace vesk::net
