// The HTTP transport's own rules, against loopback servers: redirects and their
// policy, the overall limit across redirects, the body cap, streaming and stopping. The
// Windows suite runs this same file against WinHTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include "backend/common/native.h"
#include "backend/net/http.h"
#include "engines/support/stub_server.h"

namespace vesk::net {
namespace {

using ::testing::HasSubstr;
using vesk::test::StubServer;

// Twenty seconds keeps a hanging test finite. Tests that study time limits overwrite timeoutMs,
// where 0 means no overall limit.
Request Get(const std::string& url) {
  Request r;
  r.url = url;
  r.timeoutMs = 20000;
  return r;
}

// The final handler echoes method, body and Content-Type, so the echo shows what survived the
// redirect. After 301 and 303 a POST arrives as "GET::", with body and type dropped; after 307 it
// is repeated whole as "POST:b:text/plain".
TEST(TransportTest, RedirectsAreFollowedAsBrowsersDo) {
  StubServer stub([](const httplib::Request& req, httplib::Response& res) {
    // A Location without a leading slash is resolved against the directory of the request, so
    // "final?x=1" becomes /dir/final?x=1.
    if (req.path == "/dir/rel") return res.set_redirect("final?x=1", 302);
    if (req.path == "/see-other") return res.set_redirect("/final", 303);
    if (req.path == "/keep") return res.set_redirect("/final", 307);
    if (req.path == "/moved") return res.set_redirect("/final", 301);
    // This redirect has a body of its own, which must not be mixed into the body of the final
    // answer.
    if (req.path == "/page") {
      res.set_content("<a href=\"/final\">Found</a>", "text/html");
      return res.set_redirect("/final", 302);
    }
    res.set_content(req.method + ":" + req.body + ":" + req.get_header_value("Content-Type"),
                    "text/plain");
  });
  struct Case {
    std::string path, method, wantBody;
  };
  const Case cases[] = {
      {"/dir/rel", "GET", "GET::"}, {"/see-other", "POST", "GET::"},
      {"/moved", "POST", "GET::"},  {"/keep", "POST", "POST:b:text/plain"},
      {"/page", "GET", "GET::"},
  };
  for (const Case& c : cases) {
    Request r = Get(stub.Origin() + c.path);
    r.method = c.method;
    if (c.method == "POST") {
      r.body = "b";
      r.headers = {{"Content-Type", "text/plain"}};
    }
    Result<Response> got = Send(r);
    ASSERT_TRUE(got) << c.path << ": " << got.err.message();
    EXPECT_EQ(got.value.status, 200) << c.path;
    EXPECT_EQ(got.value.body, c.wantBody) << c.path;
  }
  Result<Response> rel = Send(Get(stub.Origin() + "/dir/rel"));
  // The response reports the address finally reached, not the one asked for.
  EXPECT_EQ(rel.value.url, stub.Origin() + "/dir/final?x=1");
}

TEST(TransportTest, RedirectPolicyRefusesLoopsAndCredentialsLeavingTheOrigin) {
  // Declared before stub, whose handler refers to it, so it is destroyed after stub.
  StubServer other;
  other.Reply(200, "other");
  StubServer stub([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/loop") return res.set_redirect("/loop", 302);
    res.set_redirect(other.Origin() + "/landed", 302);
  });

  Result<Response> loop = Send(Get(stub.Origin() + "/loop"));
  ASSERT_FALSE(loop);
  // The kind of failure is stored in value, which therefore stays meaningful when the result is an
  // error.
  EXPECT_EQ(loop.value.failure, Failure::kRedirect);
  EXPECT_THAT(loop.err.message(), HasSubstr("redirects"));
  // The first request plus kMaxRedirects followed ones are sent; the next redirect is refused
  // without a request.
  EXPECT_EQ(stub.Count(), static_cast<std::size_t>(kMaxRedirects) + 1);

  Request withKey = Get(stub.Origin() + "/away");
  // Header names ignore case in HTTP. The lower-case spelling makes sure the check for credentials
  // does too.
  withKey.headers = {{"authorization", "DeepL-Auth-Key k"}};
  Request keyInBody = Get(stub.Origin() + "/away");
  // No header gives this request away, so the flag alone has to be enough to keep it on its
  // origin.
  keyInBody.credential = true;
  for (const Request& r : {withKey, keyInBody}) {
    Result<Response> refused = Send(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.value.failure, Failure::kRedirect);
    EXPECT_THAT(refused.err.message(), HasSubstr("another origin"));
  }
  // The refusal comes before any contact: the other server must not have seen even one request.
  EXPECT_EQ(other.Count(), 0u);

  // The same redirect without a credential is followed, which shows that the credential was the
  // reason for the refusals.
  Result<Response> plain = Send(Get(stub.Origin() + "/away"));
  ASSERT_TRUE(plain) << plain.err.message();
  EXPECT_EQ(plain.value.body, "other");
}

// The redirect decision itself, where the first hop would need a trusted TLS server.
class ScriptedTransport : public Transport {
 public:
  std::vector<std::string> asked;
  // Plays a single hop. The redirect is reported through sink.head, while the returned Response
  // stays empty; following or refusing it is left to Send.
  Result<Response> Exchange(const Request& request, long, Sink& sink) override {
    asked.push_back(request.url);
    sink.head(302, 0, "http://example.test/plain");
    return Response{};
  }
};

TEST(TransportTest, NeverFollowsHttpsToHttp) {
  ScriptedTransport scripted;
  Result<Response> got;
  {
    // The inner block limits the replacement to this one Send, so it has ended before the checks
    // run.
    native::Replacement<Transport> replaced(scripted);
    got = Send(Get("https://example.test/secure"));
  }
  ASSERT_FALSE(got);
  EXPECT_THAT(got.err.message(), HasSubstr("https to http"));
  // Just the first address was asked for, so the plain http one never got as far as the transport.
  EXPECT_EQ(scripted.asked, std::vector<std::string>{"https://example.test/secure"});
}

// Each hop takes 400 ms, well under the limit of 1000 ms, so a limit restarted per hop would never
// fire. Counted over the chain, the third hop would end at about 1200 ms and is cut off.
TEST(TransportTest, OverallLimitCoversTheWholeRedirectChain) {
  StubServer stub([](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The path grows with each hop (/a, /ax, /axx), so the chain never returns to an address it
    // has visited.
    res.set_redirect(req.path + "x", 302);
  });
  Request r = Get(stub.Origin() + "/a");
  r.timeoutMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  Result<Response> got = Send(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.value.failure, Failure::kTimeout);
  // Leaves out the first letter so that "Timed out" and "timed out" both match.
  EXPECT_THAT(got.err.message(), HasSubstr("imed out"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  // Fewer requests than the redirect limit proves that time ended the chain, not the number of
  // hops.
  EXPECT_LT(stub.Count(), static_cast<std::size_t>(kMaxRedirects));
}

// The cap is inclusive: 1000 bytes pass and 1001 fail. It is tried with a length announced up
// front and with a chunked body, where the size is known only by counting what arrives.
TEST(TransportTest, BodyCapAndStreaming) {
  StubServer stub([](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.get_param_value("n"));
    if (req.has_param("chunked")) {
      // n is captured by value because the provider runs after the handler has returned.
      res.set_chunked_content_provider("text/plain", [n](std::size_t, httplib::DataSink& sink) {
        const std::string body(n, 'b');
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
      return;
    }
    res.set_content(std::string(n, 'a'), "text/plain");
  });
  for (const char* mode : {"", "&chunked=1"}) {
    Request r = Get(stub.Origin() + "/?n=1000" + mode);
    r.maxBody = 1000;
    Result<Response> fits = Send(r);
    ASSERT_TRUE(fits) << mode << fits.err.message();
    EXPECT_EQ(fits.value.body.size(), 1000u);

    r.url = stub.Origin() + "/?n=1001" + mode;
    Result<Response> over = Send(r);
    ASSERT_FALSE(over) << mode;
    EXPECT_EQ(over.value.failure, Failure::kTooLarge);
    EXPECT_EQ(over.err.message(), "response body larger than 1000 bytes");
  }

  // With onData set, the body goes to the callback and value.body stays empty. How it is cut into
  // pieces is not fixed, so the test joins them before comparing.
  Request streamed = Get(stub.Origin() + "/?n=300000");
  long seenStatus = 0;
  long long seenLength = 0;
  std::string pieces;
  streamed.onHead = [&](long status, long long length) {
    seenStatus = status;
    // The length passed to onHead is the announced one, 300000 here, known before any piece has
    // arrived.
    seenLength = length;
    return true;
  };
  streamed.onData = [&](std::string_view piece) {
    pieces += piece;
    return true;
  };
  Result<Response> got = Send(streamed);
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_EQ(seenStatus, 200);
  EXPECT_EQ(seenLength, 300000);
  EXPECT_EQ(pieces, std::string(300000, 'a'));
  EXPECT_TRUE(got.value.body.empty());

  // Returning false from onHead ends the transfer before any data. onData is still installed and
  // pieces was filled by the first run, so it is cleared to make the empty check mean something.
  streamed.onHead = [](long, long long) { return false; };
  pieces.clear();
  Result<Response> refused = Send(streamed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.value.failure, Failure::kAborted);
  EXPECT_TRUE(pieces.empty());
}

// A redirect's body is dropped, so it is read only so far: one that never ends, fast
// or trickling, must not hold a request that has no overall limit.
TEST(TransportTest, ARedirectBodyIsReadOnlyToABound) {
  // Built without a handler first, because the handler needs the stub itself to produce its
  // bodies.
  StubServer stub;
  stub.SetHandler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/final") return res.set_content("landed", "text/plain");
    if (req.path == "/trickle") {
      stub.Trickle(res, std::chrono::milliseconds(1));
    } else {
      stub.Endless(res);
    }
    // Set for both paths, so the body that never ends belongs to the redirect and not to the final
    // answer.
    res.status = 302;
    res.set_header("Location", "/final");
  });
  // The trickle is paired with a small cap so that it can reach its bound within the watchdog's
  // ten seconds; the fast body is given the large one.
  const std::pair<const char*, std::size_t> cases[] = {{"/trickle", 1000}, {"/endless", kMaxBody}};
  for (const auto& [path, cap] : cases) {
    Request r = Get(stub.Origin() + path);
    // Switches the overall limit off, so a timeout cannot hide a missing bound on the body.
    r.timeoutMs = 0;
    r.maxBody = cap;
    // Without a bound the request would never end: a stop after 10 s shows the fault.
    std::stop_source stop;
    r.stop = stop.get_token();
    std::atomic<bool> finished{false};
    // Looks at finished every 10 ms, up to 1000 times, which makes the ten seconds. Being declared
    // after stop and finished, the thread is joined before either is destroyed.
    std::jthread watchdog([&] {
      for (int i = 0; i < 1000 && !finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop.request_stop();
    });
    Result<Response> got = Send(r);
    // Set before the assertions: if one of them left the test early, joining the watchdog would
    // otherwise wait out the full ten seconds.
    finished = true;
    ASSERT_TRUE(got) << path << ": " << got.err.message();
    EXPECT_EQ(got.value.status, 200) << path;
    EXPECT_EQ(got.value.body, "landed") << path;
    EXPECT_EQ(got.value.url, stub.Origin() + "/final") << path;
  }
}

// Pieces of a streamed answer: "one" is written, then the handler holds until
// released; what follows depends on the path. /closed writes until a write fails,
// which shows the client has closed the connection.
class StreamStub {
 public:
  StreamStub()
      : stub_([this](const httplib::Request& req, httplib::Response& res) {
          const std::string path = req.path;
          // The provider is called again until it finishes, each time with the number of bytes
          // sent so far: 0 at first, then 3 once "one" is out.
          res.set_chunked_content_provider(
              "text/event-stream", [this, path](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("one", 3);
                stub_.Hold(std::chrono::seconds(20));
                if (path == "/closed") {
                  // Up to 200 writes, 10 ms apart, for about two seconds. One write is not enough,
                  // since the first ones after the client has closed can still succeed into the
                  // system's buffers.
                  for (int i = 0; i < 200; ++i) {
                    if (!sink.write("late", 4)) {
                      closed = true;
                      return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  }
                  // All writes succeeded, so closed stays false and the answer is broken off
                  // without a proper end.
                  return false;
                }
                sink.write("two", 3);
                sink.done();
                return true;
              });
        }) {}
  StubServer& Stub() { return stub_; }
  // Atomic because a server thread sets it while the test polls. It is declared before stub_ and
  // so outlives it.
  std::atomic<bool> closed{false};

 private:
  StubServer stub_;
};

TEST(TransportTest, StreamedPiecesArriveAsSentAndAStopEndsTheTransfer) {
  StreamStub stream;
  StubServer& stub = stream.Stub();
  std::vector<std::string> pieces;
  Request r = Get(stub.Origin() + "/pieces");
  // With no overall limit, the gap limit of 20 s is what remains to end a stalled transfer.
  r.timeoutMs = 0;
  r.gapMs = 20000;
  // The rest is only sent once the first piece has been handed over.
  r.onData = [&](std::string_view piece) {
    pieces.emplace_back(piece);
    // The handler sends "two" after this release, so a client that kept "one" back until the end
    // would stall here.
    if (piece == "one") stub.Release();
    return true;
  };
  Result<Response> whole = Send(r);
  ASSERT_TRUE(whole) << whole.err.message();
  EXPECT_EQ(pieces, (std::vector<std::string>{"one", "two"}));

  // A stop while the server sends nothing ends the transfer and closes the connection.
  StreamStub idle;
  std::stop_source stop;
  pieces.clear();
  r.url = idle.Stub().Origin() + "/closed";
  // r now carries this token for the rest of the test, and a requested stop cannot be taken back.
  r.stop = stop.get_token();
  r.onData = [&](std::string_view piece) {
    pieces.emplace_back(piece);
    // The stop is requested from inside the callback, which still returns true, so the abort can
    // come only from the token.
    stop.request_stop();
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  Result<Response> stopped = Send(r);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.value.failure, Failure::kAborted);
  // Fifteen seconds is less than the handler's hold and the gap limit, both 20 s, so neither of
  // them can have ended the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The handler is let go only now, and its writes must fail because the client has already hung
  // up.
  idle.Stub().Release();
  // Waits up to five seconds, longer than the two or so the handler spends writing.
  for (int i = 0; i < 500 && !idle.closed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(idle.closed);
  EXPECT_EQ(pieces, std::vector<std::string>{"one"});

  // Stopped before it starts: nothing is sent.
  EXPECT_EQ(Send(r).value.failure, Failure::kAborted);
  // Still the single request of the stopped transfer: the Send above found the stop already
  // requested and made none.
  EXPECT_EQ(idle.Stub().Count(), 1u);
}

TEST(TransportTest, GapLimitRunsBetweenPieces) {
  StreamStub stream;
  StubServer& stub = stream.Stub();
  std::string body;
  Request r = Get(stub.Origin() + "/gap");
  // Switches the overall limit off, so the timeout can only come from the gap of 500 ms after
  // "one".
  r.timeoutMs = 0;
  r.gapMs = 500;
  r.onData = [&](std::string_view piece) {
    body += piece;
    return true;
  };
  Result<Response> got = Send(r);
  // Released before the assertions, so the handler is not left holding if one of them ends the
  // test early.
  stub.Release();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.value.failure, Failure::kTimeout);
  EXPECT_EQ(got.err.message(), "timed out after 500 ms");
  // A piece handed over before the timeout stays delivered, even though the call as a whole fails.
  EXPECT_EQ(body, "one");
}

// A proxy nobody answers on is the proxy's fault, not the service's; the address
// shown for it never carries its credential.
TEST(TransportTest, AnUnreachableProxyIsToldFromAnUnreachableServer) {
  StubServer stub;
  stub.Reply(200, "ok");
  struct Case {
    // An empty string names no proxy, so the failure in the last row is the server's own and is
    // reported as kTransport.
    std::optional<std::string> proxy;
    std::string url;
    Failure want;
  } cases[] = {
      {"http://127.0.0.1:1", stub.Origin() + "/", Failure::kProxy},
      {"http://proxy.invalid:8080", stub.Origin() + "/", Failure::kProxy},
      {"", "http://127.0.0.1:1/", Failure::kTransport},
  };
  for (const auto& c : cases) {
    Request r;
    r.url = c.url;
    r.proxy = c.proxy;
    r.timeoutMs = 20000;
    Result<Response> got = Send(r);
    EXPECT_TRUE(got.err) << c.url;
    EXPECT_EQ(got.value.failure, c.want) << c.proxy.value_or("") << " " << got.err.message();
  }
  // The transport must not fall back to a direct connection when the proxy fails, although the
  // server is up and would answer.
  EXPECT_EQ(stub.Count(), 0u);
  // Scheme, user name, password and trailing slash are removed, leaving host and port.
  EXPECT_EQ(ShownProxy("http://user:pw@127.0.0.1:7890/"), "127.0.0.1:7890");
  EXPECT_EQ(ShownProxy("socks5://h:1"), "h:1");
  EXPECT_EQ(ShownProxy("h:2"), "h:2");
}

// A relative path replaces the last segment, so "c?d" on /a/b gives /a/c?d. A bare query keeps the
// path and replaces only the query, and "//x/y" borrows the scheme of the base. "ftp:/" lacks the
// double slash and is taken as a relative path. An empty string means there is nothing to follow.
TEST(UrlTest, ResolvesLocationsAgainstTheirAddress) {
  const std::string base = "http://h:8/a/b?q=1";
  const std::pair<const char*, const char*> cases[] = {
      {"https://x/y", "https://x/y"},  {"//x/y", "http://x/y"},        {"/c", "http://h:8/c"},
      {"c?d", "http://h:8/a/c?d"},     {"?z=2", "http://h:8/a/b?z=2"}, {"", ""},
      {"ftp:/", "http://h:8/a/ftp:/"}, {"//", ""}, {"///c", ""},  // no host: unusable
  };
  for (const auto& [location, want] : cases) EXPECT_EQ(Resolve(base, location), want) << location;
  // The scheme is put in lower case, the brackets of an IPv6 address are removed from the host,
  // and the query stays part of the target.
  const Url u = ParseUrl("HTTPS://[::1]:8443/p?q");
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "::1");
  EXPECT_EQ(u.port, 8443);
  EXPECT_EQ(u.target, "/p?q");
  // Port 0 and ports above 65535 are rejected, just like a missing scheme, a missing host or a
  // port that is not a number.
  for (const char* bad : {"no-scheme", "http://", "http://h:0/", "http://h:99999/", "http://h:x/"})
    EXPECT_FALSE(ParseUrl(bad).ok) << bad;
  EXPECT_EQ(ParseUrl("http://h").port, 80);
  // A query straight after the host gets the "/" that a request target has to start with.
  EXPECT_EQ(ParseUrl("https://h?q").target, "/?q");
}

}  // namespace
}  // namespace vesk::net
