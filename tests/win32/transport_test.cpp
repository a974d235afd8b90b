// The transport on WinHTTP under Wine, against loopback servers: answers, redirects
// and their policy, the body cap, the stall guard, the overall limit, and a
// streamed answer's gap limit and stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "backend/net/http.h"
#include "win32/support/loopback_server.h"

namespace vesk::net {
namespace {

using ::testing::HasSubstr;
using vesk::test::LoopbackServer;
using vesk::test::RawRequest;

// Base request with a 20-second overall limit, so a hanging transport fails a test instead of
// blocking it; tests change the fields they are about.
Request Get(const std::string& url) {
  Request r;
  r.url = url;
  r.timeoutMs = 20000;
  return r;
}

// The final handler answer echoes method, target and body, so each comparison shows exactly what
// reached the server after any redirect.
TEST(WinHttpTransport, SendsMethodHeadersAndBodyAndFollowsRedirects) {
  LoopbackServer server([](const RawRequest& req) {
    // A relative Location: resolved against /dir/rel, "final?x=1" must become /dir/final?x=1.
    if (req.target == "/dir/rel") return LoopbackServer::Answer(302, "", "Location: final?x=1\r\n");
    if (req.target == "/see-other")
      return LoopbackServer::Answer(303, "", "Location: /dir/final\r\n");
    const bool typed = req.headers.find("Content-Type: text/plain") != std::string::npos;
    return LoopbackServer::Answer(
        200, req.method + ":" + req.target + ":" + req.body + (typed ? ":typed" : ""));
  });
  Request post = Get(server.Origin() + "/p?q=1");
  post.method = "POST";
  post.body = "body";
  post.headers = {{"Content-Type", "text/plain"}};
  Result<Response> got = Send(post);
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_EQ(got.value.status, 200);
  EXPECT_EQ(got.value.body, "POST:/p?q=1:body:typed");

  Result<Response> rel = Send(Get(server.Origin() + "/dir/rel"));
  ASSERT_TRUE(rel) << rel.err.message();
  EXPECT_EQ(rel.value.body, "GET:/dir/final?x=1:");
  // Reuses the POST with its body and Content-Type. After the 303 the echo must be
  // "GET:/dir/final:", so the method has changed, and both the body and the ":typed" mark are
  // gone.
  post.url = server.Origin() + "/see-other";
  Result<Response> other = Send(post);
  ASSERT_TRUE(other) << other.err.message();
  EXPECT_EQ(other.value.body, "GET:/dir/final:");
}

TEST(WinHttpTransport, CredentialsStayWithTheirOriginAndLoopsEnd) {
  // Declared before the server whose handler refers to it, so it is destroyed after that server's
  // threads have ended.
  LoopbackServer away([](const RawRequest&) { return LoopbackServer::Answer(200, "away"); });
  LoopbackServer server([&](const RawRequest& req) {
    if (req.target == "/loop") return LoopbackServer::Answer(302, "", "Location: /loop\r\n");
    return LoopbackServer::Answer(302, "", "Location: " + away.Origin() + "/x\r\n");
  });
  Request keyed = Get(server.Origin() + "/away");
  keyed.headers = {{"Authorization", "Bearer k"}};
  Result<Response> refused = Send(keyed);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.err.message(), HasSubstr("another origin"));
  // Zero requests shows that the redirect was refused before the other origin was contacted, not
  // after the key had been sent.
  EXPECT_EQ(away.Count(), 0);
  // The same redirect without an Authorization header is followed, so it is the credential that
  // makes the difference.
  Result<Response> plain = Send(Get(server.Origin() + "/away"));
  ASSERT_TRUE(plain) << plain.err.message();
  EXPECT_EQ(plain.value.body, "away");

  // /loop redirects to itself without end, so the request can end only through the transport's own
  // handling of redirects.
  Result<Response> loop = Send(Get(server.Origin() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.value.failure, Failure::kRedirect);
}

TEST(WinHttpTransport, NamedProxyCarriesTheRequestAndEmptyMeansDirect) {
  // Echoes the request target. A client talking to a proxy sends the full URL there, so getting
  // that URL back proves the request took this way.
  LoopbackServer proxy(
      [](const RawRequest& req) { return LoopbackServer::Answer(200, req.target); });
  LoopbackServer origin([](const RawRequest&) { return LoopbackServer::Answer(200, "direct"); });
  // Nothing has to listen on localhost:1, as the proxy answers by itself.
  Request viaProxy = Get("http://localhost:1/p?q=1");
  viaProxy.proxy = proxy.Origin();
  Result<Response> got = Send(viaProxy);
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_EQ(got.value.body, "http://localhost:1/p?q=1");

  Request direct = Get(origin.Origin() + "/");
  direct.proxy = "";
  Result<Response> plain = Send(direct);
  ASSERT_TRUE(plain) << plain.err.message();
  EXPECT_EQ(plain.value.body, "direct");
  // Still 1 after the second request, so the empty proxy setting went straight to the origin.
  EXPECT_EQ(proxy.Count(), 1);
}

TEST(WinHttpTransport, AnUnreachableProxyIsToldFromAnUnreachableServer) {
  LoopbackServer origin([](const RawRequest&) { return LoopbackServer::Answer(200, "direct"); });
  Request viaProxy = Get(origin.Origin() + "/");
  // Relies on nothing listening on port 1. The origin itself is up, so the failure can come from
  // the proxy alone.
  viaProxy.proxy = "http://127.0.0.1:1";
  Result<Response> got = Send(viaProxy);
  EXPECT_TRUE(got.err);
  EXPECT_EQ(got.value.failure, Failure::kProxy) << got.err.message();
  Request closed = Get("http://127.0.0.1:1/");
  closed.proxy = "";
  got = Send(closed);
  EXPECT_TRUE(got.err);
  EXPECT_EQ(got.value.failure, Failure::kTransport) << got.err.message();
  // The origin saw no request, so the transport did not fall back to a direct connection when the
  // proxy failed.
  EXPECT_EQ(origin.Count(), 0);
}

TEST(WinHttpTransport, BodyCapAndStreaming) {
  LoopbackServer server([](const RawRequest& req) {
    // One byte on either side of the limit: 1000 bytes must pass a cap of 1000, and 1001 must
    // fail.
    return LoopbackServer::Answer(200, std::string(req.target == "/big" ? 1001 : 1000, 'a'));
  });
  Request r = Get(server.Origin() + "/fits");
  r.maxBody = 1000;
  Result<Response> fits = Send(r);
  ASSERT_TRUE(fits) << fits.err.message();
  EXPECT_EQ(fits.value.body.size(), 1000u);
  // r keeps its cap of 1000 from above.
  r.url = server.Origin() + "/big";
  Result<Response> over = Send(r);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.err.message(), "response body larger than 1000 bytes");

  Request streamed = Get(server.Origin() + "/fits");
  long long declared = 0;
  std::string pieces;
  streamed.onHead = [&](long, long long length) {
    declared = length;
    return true;
  };
  streamed.onData = [&](std::string_view piece) {
    // Pieces may be cut anywhere, so they are joined and compared as a whole.
    pieces += piece;
    return true;
  };
  ASSERT_TRUE(Send(streamed));
  // The length given to onHead comes from the Content-Length header that Answer() writes.
  EXPECT_EQ(declared, 1000);
  EXPECT_EQ(pieces, std::string(1000, 'a'));
}

TEST(WinHttpTransport, StalledServersEndWithinTheirLimits) {
  // The handler needs the server that is being built around it, so it goes through a pointer set
  // right after construction and before the first request.
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](const RawRequest&) {
    // Keeps the connection open without a byte of answer. The worker is released when the server's
    // destructor sets stopping_.
    self->Hold();
    return std::string();
  });
  self = &server;
  struct Case {
    const char* name;
    long stallSeconds, timeoutMs;
    Failure want;
    const char* text;
  };
  // Each case lets one limit fire first: a 1 s stall guard with timeoutMs at 0, then 1500 ms
  // overall against a stall guard of 30 s.
  const Case cases[] = {
      {"stall guard", 1, 0, Failure::kStalled, "no data for 1 s, gave up"},
      {"overall limit", 30, 1500, Failure::kTimeout, "timed out after 1500 ms"},
  };
  for (const Case& c : cases) {
    Request r = Get(server.Origin() + "/");
    r.stallSeconds = c.stallSeconds;
    r.timeoutMs = c.timeoutMs;
    const auto start = std::chrono::steady_clock::now();
    Result<Response> got = Send(r);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.value.failure, c.want) << c.name << ": " << got.err.message();
    EXPECT_EQ(got.err.message(), c.text) << c.name;
    // 15 s lies below the second case's 30 s stall guard, so ending by the wrong limit would also
    // show up here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.name;
  }
}

TEST(WinHttpTransport, StreamedAnswersEndAtTheirGapLimitOrAStop) {
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](const RawRequest& req) {
    // Content-Length 11 covers "one", "two" and "three" (3 + 3 + 5), so after this first piece the
    // client knows that 8 bytes are still to come.
    req.send("HTTP/1.1 200 X\r\nContent-Length: 11\r\nConnection: close\r\n\r\none");
    if (req.target == "/gap") {
      self->Hold();
      return std::string();
    }
    // The pauses keep the pieces apart on the wire, so the client sees "one" before "two" has been
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    req.send("two");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The returned string goes out as the last piece, as the head was already sent through
    // req.send.
    return std::string("three");
  });
  self = &server;

  std::vector<std::string> pieces;
  Request r = Get(server.Origin() + "/gap");
  r.timeoutMs = 0;
  // With timeoutMs at 0 the gap limit is what ends this request: "one" arrives, then nothing for
  // 500 ms.
  r.gapMs = 500;
  r.onData = [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  };
  Result<Response> gap = Send(r);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.value.failure, Failure::kTimeout);
  EXPECT_EQ(gap.err.message(), "timed out after 500 ms");
  EXPECT_EQ(pieces, std::vector<std::string>{"one"});

  // A stop asked for after the first piece: the next one is never handed over.
  std::stop_source stop;
  pieces.clear();
  r.url = server.Origin() + "/pieces";
  // r is reused. The gap limit is now far above the server's 300 ms pauses, so it cannot end the
  // request before the stop does.
  r.gapMs = 20000;
  r.stop = stop.get_token();
  r.onData = [&](std::string_view piece) {
    pieces.emplace_back(piece);
    // The callback asks for the stop but still returns true, so the kAborted below must come from
    // the token and not from the callback's result.
    stop.request_stop();
    return true;
  };
  Result<Response> stopped = Send(r);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.value.failure, Failure::kAborted);
  EXPECT_EQ(pieces, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace vesk::net
