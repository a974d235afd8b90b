/*
 * Exercises the request functions against servers on loopback and checks both sides: what the
 * server recorded, and the value or error text the caller got. PostJson turns statuses such as 201
 * and 403 into errors, while the GET and form functions return the body whatever the status. Calls
 * block until they finish, so the newest recorded request is the one just made. Stubs are built
 * per test, which lets the counts start from zero.
 */
#include "backend/engines/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/engines/endpoints.h"
#include "engines/support/stub_server.h"

namespace vesk::engines {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vesk::test::ScopedEndpoint;
using vesk::test::StubServer;

TEST(FormEncodeTest, SortsKeysRepeatsValuesAndEscapesEveryByte) {
  struct Case {
    Values values;
    std::string want;
  };
  // A space becomes a plus sign and other reserved bytes a percent sign with upper-case hex; of
  // the punctuation tried, only -_.~ stays as it is. A key with no values writes nothing, while
  // one empty value writes k=.
  const Case cases[] = {
      {{}, ""},
      {{{"b", {"x y"}}, {"a", {"1", "2"}}}, "a=1&a=2&b=x+y"},
      // Byte order: upper case before lower case, multi-byte UTF-8 last.
      {{{"\xC3\xA9", {"v"}}, {"a", {"v"}}, {"Z", {"v"}}}, "Z=v&a=v&%C3%A9=v"},
      {{{"k", {"-_.~ !*'()&=+/?%#"}}}, "k=-_.~+%21%2A%27%28%29%26%3D%2B%2F%3F%25%23"},
      {{{"k", {}}}, ""},
      {{{"k", {""}}, {"j", {""}}}, "j=&k="},
  };
  for (const auto& c : cases) EXPECT_EQ(FormEncode(c.values), c.want);
  EXPECT_EQ(FormEncode({{"k", {std::string("a\0b\xff", 4)}}}), "k=a%00b%FF");
  EXPECT_EQ(QueryEscape("a b\nc"), "a+b%0Ac");
}

TEST(SharedErrorsTest, TextsAreExact) {
  EXPECT_EQ(ErrDecodeJson.message(),
            "error\xEF\xBC\x9A\xE8\xA7\xA3\xE6\x9E\x90json\xE9\x94\x99\xE8\xAF\xAF");
  EXPECT_EQ(ErrDecodeJson.message().size(), 24u);
  EXPECT_EQ(ErrNoResult.message(), "error：没有翻译结果");
  // Sizes are in bytes: 5 for the ASCII word, 3 for the full-width colon and 6 times 3 for the
  // Chinese characters make 26.
  EXPECT_EQ(ErrNoResult.message().size(), 26u);
  // An error is true when it holds one, the reverse of a Result, which is true on success.
  EXPECT_TRUE(ErrDecodeJson);
  EXPECT_TRUE(ErrNoResult);
}

TEST(EndpointTest, OverrideReplacesOriginAndKeepsPath) {
  EXPECT_THAT(Endpoint("GOOGLE"), StartsWith("https://"));
  EXPECT_THAT(Endpoint("GOOGLE"), ::testing::EndsWith("/translate_a/single"));
  {
    // The override's trailing slash must not double: its origin joins the built-in path with one
    // slash. Leaving the scope brings the https address back.
    ScopedEndpoint e("BING_AUTH", "http://127.0.0.1:4321/");
    EXPECT_EQ(Endpoint("BING_AUTH"), "http://127.0.0.1:4321/translate/auth");
  }
  EXPECT_THAT(Endpoint("BING_AUTH"), StartsWith("https://"));
  for (const char* name :
       {"GOOGLE", "DEEPL_WEB", "DEEPL_FREE", "DEEPL_PRO", "BAIDU_GENERAL", "BAIDU_FIELD",
        "BING_AUTH", "BING_API", "TRANSMART", "VESK", "YOUDAO_TTS", "UPDATE"}) {
    EXPECT_THAT(Endpoint(name), StartsWith("https://")) << name;
  }
  EXPECT_EQ(Endpoint("NO_SUCH"), "");
}

class RequestTest : public ::testing::Test {
 protected:
  StubServer stub;
  std::string Url(const std::string& path = "/p") { return stub.Origin() + path; }
};

TEST_F(RequestTest, PostContentChoosesContentTypeAndSendsOnlyGivenHeaders) {
  stub.Reply(200, "ok");
  struct Case {
    std::string name;
    std::optional<Client> client;
    std::optional<Headers> headers;
    std::string wantType;
  };
  // The type passed as an argument is a default; a type in the header table wins, whatever the
  // case of its name.
  const Case cases[] = {
      {"no client, no table", std::nullopt, std::nullopt, "application/json"},
      {"client, no table", Client::Fresh(5000), std::nullopt, "application/json"},
      {"table without type", std::nullopt, Headers{{"X-A", {"1", "2"}}}, "application/json"},
      {"table with type", Client::Fresh(5000), Headers{{"Content-Type", {"html/text"}}},
       "html/text"},
      {"table with lower-case type", std::nullopt, Headers{{"content-type", {"text/x"}}}, "text/x"},
  };
  for (const auto& c : cases) {
    auto r = PostContent(Url(), "application/json", nlohmann::json(), c.client, c.headers);
    ASSERT_TRUE(r) << c.name << ": " << r.err.message();
    EXPECT_EQ(r.value, "ok") << c.name;
    const auto seen = stub.Requests().back();
    EXPECT_EQ(seen.method, "POST") << c.name;
    EXPECT_EQ(seen.body, "null") << c.name;
    EXPECT_EQ(seen.Header("Content-Type"), c.wantType) << c.name;
    EXPECT_EQ(seen.headers.count("Content-Type"), 1u) << c.name;
    EXPECT_FALSE(seen.HasHeader("Accept")) << c.name;
    EXPECT_FALSE(seen.HasHeader("Expect")) << c.name;
    EXPECT_FALSE(seen.HasHeader("User-Agent")) << c.name;
  }
  // Index 2 is the third case, whose header with two values goes out as two lines.
  const auto last = stub.Requests()[2];
  EXPECT_EQ(last.headers.count("X-A"), 2u);
}

TEST_F(RequestTest, PostContentEncodesBodies) {
  stub.Reply(200, "ok");
  struct Case {
    Body body;
    std::string want;
  };
  // A string body is sent byte for byte; a JSON body is serialised without spaces and with sorted
  // keys, so b=1, a=2 comes out with a first. Bytes that are not valid UTF-8 become the
  // replacement character instead of making the serialiser throw.
  const Case cases[] = {
      {std::string("raw {bytes}"), "raw {bytes}"},
      {nlohmann::json::array({{{"Text", "a \"b\" 你"}}}), "[{\"Text\":\"a \\\"b\\\" 你\"}]"},
      {nlohmann::json{{"b", 1}, {"a", 2}}, "{\"a\":2,\"b\":1}"},
      {nlohmann::json(std::string("bad \xFF")), "\"bad \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(PostContent(Url(), "", c.body, std::nullopt, std::nullopt));
    EXPECT_EQ(stub.Requests().back().body, c.want);
  }
  // An empty content type is sent as an empty header, not curl's form default.
  EXPECT_EQ(stub.Requests().back().Header("Content-Type"), "");
}

TEST_F(RequestTest, PostContentStatusErrorsAreExact) {
  struct Case {
    int status;
    std::string answer;
    Body body;
    std::string want;
  };
  // 201 and 204 are failures too, although HTTP counts them as success. The text gives status,
  // sent body and answer on separate lines, and an answer that is not UTF-8 is copied unchanged.
  const Case cases[] = {
      {403, "forbidden", nlohmann::json(), "403\nJsonParam:null\nResponse:forbidden"},
      {201, "made", std::string("x=1"), "201\nJsonParam:x=1\nResponse:made"},
      {204, "", std::string("{}"), "204\nJsonParam:{}\nResponse:"},
      {500, "\xFF\xFE", nlohmann::json::array({1}), "500\nJsonParam:[1]\nResponse:\xFF\xFE"},
  };
  for (const auto& c : cases) {
    stub.Reply(c.status, c.answer);
    auto r = PostJson(Url(), c.body, std::nullopt, std::nullopt);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.err.message(), c.want);
    EXPECT_TRUE(r.value.empty());
  }
}

TEST_F(RequestTest, GetAndFormPostReturnTheBodyWhateverTheStatus) {
  stub.Reply(500, "error page");
  struct Case {
    std::optional<Values> params;
    std::string wantTarget;
  };
  // No parameters and an empty set differ: the first leaves the address alone, the second still
  // appends a question mark.
  const Case cases[] = {
      {std::nullopt, "/p"},
      {Values{}, "/p?"},
      {Values{{"to", {"zh-CHS"}}, {"from", {""}}, {"api-version", {"3.0"}}},
       "/p?api-version=3.0&from=&to=zh-CHS"},
  };
  for (const auto& c : cases) {
    auto r = GetWithParams(Url(), c.params);
    ASSERT_TRUE(r) << r.err.message();
    EXPECT_EQ(r.value, "error page");
    const auto seen = stub.Requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, c.wantTarget);
    EXPECT_TRUE(seen.body.empty());
  }

  auto r = PostUrlForm(Url(), {{"q", {"a b&c"}}, {"appid", {"1"}}});
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(r.value, "error page");
  const auto seen = stub.Requests().back();
  EXPECT_EQ(seen.body, "appid=1&q=a+b%26c");
  EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");

  // GetResponse lets a caller see the status that GetWithParams leaves out.
  auto withStatus = GetResponse(Url("/auth"));
  ASSERT_TRUE(withStatus);
  EXPECT_EQ(withStatus.value.status, 500);
  EXPECT_EQ(withStatus.value.body, "error page");
}

TEST_F(RequestTest, TransportFailuresNameTheRequest) {
  const std::string closed = [] {
    StubServer gone;
    return gone.Origin();
  }();
  auto post = PostContent(closed + "/x", "", nlohmann::json(), std::nullopt, std::nullopt);
  ASSERT_FALSE(post);
  EXPECT_THAT(post.err.message(), StartsWith("Post \"" + closed + "/x\": "));
  auto get = GetWithParams(closed + "/y", std::nullopt);
  ASSERT_FALSE(get);
  EXPECT_THAT(get.err.message(), StartsWith("Get \"" + closed + "/y\": "));
  // The empty address and other schemes fail without a request.
  EXPECT_FALSE(PostContent("", "", nlohmann::json(), std::nullopt, std::nullopt));
  EXPECT_FALSE(GetWithParams("file:///etc/passwd", std::nullopt));
}

TEST_F(RequestTest, HeaderValuesCannotInjectLines) {
  stub.Reply(200, "ok");
  // A line break in a value would end the header and start another, as in the first case, where
  // X-Evil would become a header of its own. An empty name and a name with a space are refused as
  // well.
  const Headers bad[] = {
      {{"authorization", {"<html>\r\nX-Evil: 1"}}},
      {{"authorization", {"a\nb"}}},
      {{"Bad Name", {"v"}}},
      {{"", {"v"}}},
  };
  for (const auto& h : bad) {
    auto r = PostContent(Url(), "application/json", nlohmann::json(), Client::Fresh(5000), h);
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(stub.Count(), 0u);
}

TEST_F(RequestTest, HostileAnswersEndInErrorsWithinTheTimeOut) {
  using namespace std::chrono;
  struct Case {
    std::string name;
    StubServer::Handler handler;
    Client client;
    std::string wantText;
  };
  // The body limit is 16777216 bytes, 16 times 1024 times 1024; the declared size, 1 shifted left
  // by 30, is 64 times that. The values in braces are, in order, the time-out in milliseconds, a
  // field left unset here, the stall limit in seconds and the overall limit in milliseconds.
  const Case cases[] = {
      {"1 GB declared",
       [this](const httplib::Request&, httplib::Response& res) { stub.Huge(res, 1ull << 30); },
       Client{}, "larger than 16777216 bytes"},
      {"never-ending body",
       [this](const httplib::Request&, httplib::Response& res) { stub.Endless(res); }, Client{},
       "larger than 16777216 bytes"},
      {"stalled answer",
       [this](const httplib::Request&, httplib::Response& res) {
         stub.Hold();
         res.set_content("late", "text/plain");
       },
       Client::Fresh(400), "imed out"},
      // No time-out: the stall guard ends it (the default guard is the same with 30 s).
      {"stalled answer, no time-out",
       [this](const httplib::Request&, httplib::Response& res) {
         stub.Hold();
         res.set_content("late", "text/plain");
       },
       Client{0, std::nullopt, 1}, "no data for 1 s, gave up"},
      // A byte every 100 ms passes the stall guard; only the overall limit ends it.
      {"trickling answer",
       [this](const httplib::Request&, httplib::Response& res) {
         stub.Trickle(res, std::chrono::milliseconds(100));
       },
       Client{0, std::nullopt, 1, 1500}, "timed out after 1500 ms"},
      {"trickling answer, longer own time-out",
       [this](const httplib::Request&, httplib::Response& res) {
         // The client allows itself 600000 ms, ten minutes, but the 1000 ms overall limit comes
         // first and cuts it off.
         stub.Trickle(res, std::chrono::milliseconds(100));
       },
       Client{600000, std::nullopt, 1, 1000}, "timed out after 1000 ms"},
  };
  for (const auto& c : cases) {
    stub.SetHandler(c.handler);
    const auto start = steady_clock::now();
    auto post = PostContent(Url(), "", nlohmann::json(), c.client, std::nullopt);
    ASSERT_FALSE(post) << c.name;
    // The pattern "imed out" leaves off its first letter, so it matches with or without a capital.
    EXPECT_THAT(post.err.message(), HasSubstr(c.wantText)) << c.name;
    // Cases with a limit tighter than the defaults must end quickly. The others are repeated
    // through GetWithParams, which is given no client and so runs on the shared default one.
    const bool shortLimits = c.client.timeoutMs > 0 || c.client.stallSeconds < kStallSeconds ||
                             c.client.overallMs < kOverallMs;
    if (shortLimits) {
      EXPECT_LT(steady_clock::now() - start, seconds(10)) << c.name;
    }
    // The shared default client has the same guards.
    if (!shortLimits) {
      auto get = GetWithParams(Url(), std::nullopt);
      ASSERT_FALSE(get) << c.name;
      EXPECT_THAT(get.err.message(), HasSubstr(c.wantText)) << c.name;
    }
  }
}

TEST(CredentialRefusalTest, CredentialsTravelOnlyOverHttpsOrToThisMachine) {
  const std::pair<std::string, bool> cases[] = {
      {"https://api.example.org/v2/translate", true},
      {"http://api.example.org/v2/translate", false},
      {"http://mirror.example.net:8080/", false},
      {"http://127.0.0.1:4321/x", true},
      {"http://127.5.6.7/x", true},
      {"http://localhost:80/", true},
      {"http://[::1]:9/", true},
      {"http://127.0.0.1.evil.example/", false},
      {"ftp://127.0.0.1/", false},
      {"not an address", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(CredentialRefusal(url).empty(), allowed) << url;

  // Refused before any connection is tried (the address is a documentation network).
  auto refused =
      PostContent("http://192.0.2.1:9/", "", std::string("k"), Client{}.WithCredential(), {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.err.message(), HasSubstr("a credential is sent only over https"));
  StubServer stub;
  stub.Reply(200, "ok");
  EXPECT_TRUE(PostUrlForm(stub.Origin() + "/", {{"k", {"v"}}}, Client{}.WithCredential()));
  EXPECT_EQ(stub.Count(), 1u);
}

TEST_F(RequestTest, RedirectsCarryBodiesAndHeadersOnlyWithinTheOrigin) {
  StubServer other;
  other.Reply(200, "elsewhere");
  std::string code = "307";
  std::string target;
  // Reads code and target by reference, so setting them before a request steers its answer. Paths
  // other than /final redirect again, which makes /loop run until the limit of 10.
  stub.SetHandler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/final") {
      // Method, body and appKey joined by colons show what survived the redirect; GET::k1 means
      // the body was dropped and the header kept.
      res.set_content(req.method + ":" + req.body + ":" + req.get_header_value("appKey"),
                      "text/plain");
      return;
    }
    res.status = std::stoi(code);
    res.set_header("Location", target);
  });
  const Headers secret{{"appKey", {"k1"}}};
  struct Case {
    std::string code, target, want;
  };
  // 307 and 308 repeat the method and body, while 302 and 303 turn the POST into a GET. The second
  // stub has the same host but another port, which already makes it another origin.
  const Case cases[] = {
      {"307", "/final", "POST:body:k1"},
      {"308", Url("/final"), "POST:body:k1"},
      {"303", "/final", "GET::k1"},
      {"302", "/final", "GET::k1"},
      {"307", other.Origin() + "/final", "redirect to another origin refused"},
      {"301", other.Origin() + "/final", "redirect to another origin refused"},
      {"307", "/loop", "more than 10 redirects"},
  };
  for (const auto& c : cases) {
    code = c.code;
    target = c.target;
    auto r = PostContent(Url(), "text/plain", std::string("body"), Client::Fresh(5000), secret);
    EXPECT_THAT(r ? r.value : r.err.message(), HasSubstr(c.want)) << c.code << " " << c.target;
  }
  EXPECT_EQ(other.Count(), 0u);

  // A plain GET may move to another origin.
  code = "302";
  target = other.Origin() + "/final";
  auto got = GetWithParams(Url(), std::nullopt);
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_EQ(got.value, "elsewhere");
}

TEST_F(RequestTest, SequentialRequestsReuseOneConnection) {
  stub.Reply(200, "ok");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(GetWithParams(Url(), std::nullopt));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(PostContent(Url(), "", std::string("b"), Client::Fresh(5000), std::nullopt));
  EXPECT_EQ(stub.Count(), 8u);
  // Both the calls without a client and those with a fresh one must draw on the same kept-alive
  // connection.
  EXPECT_EQ(stub.Connections(), 1u);
}

TEST_F(RequestTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  stub.SetHandler([](const httplib::Request& req, httplib::Response& res) {
    // The delay makes the requests overlap, so mixed-up answers have a chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.set_content("echo:" + req.body, "text/plain");
  });
  constexpr int kThreads = 12;
  std::vector<std::string> got(kThreads);
  {
    // The jthreads join at the end of this block, so got is complete before it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          auto r = PostContent(Url(), "", std::to_string(i), std::nullopt, std::nullopt);
          got[i] = r ? r.value : r.err.message();
        }
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], "echo:" + std::to_string(i));
}

// A TLS server on loopback with a freshly made self-signed certificate.
class SelfSignedServer {
 public:
  SelfSignedServer() : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from a minute ago until an hour from now, so the dates give no cause for refusal and
    // the unknown issuer remains the reason.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, which is what makes it self-signed. The signature covers the
    // fields set so far, so signing comes last.
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
    server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
    server_->Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++served;
      res.set_content("secret", "text/plain");
    });
    // Bound before the thread starts, so the port is known and Url works once the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SelfSignedServer() {
    // listen_after_bind blocks its thread until the server stops, so joining first would hang.
    server_->stop();
    thread_.join();
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Counts requests that got through the handshake; atomic because the server's threads write it
  // and the test reads it.
  std::atomic<int> served{0};

 private:
  EVP_PKEY* key_;
  X509* cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(TlsTest, UntrustedCertificatesAreRefusedByEveryClient) {
  SelfSignedServer server;
  const std::optional<Client> clients[] = {std::nullopt, Client::Fresh(5000), Client{5000, ""}};
  for (const auto& client : clients) {
    auto r = PostContent(server.Url(), "", std::string("x"), client, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.err.message(), HasSubstr("certificate"));
  }
  EXPECT_FALSE(GetWithParams(server.Url(), std::nullopt));
  EXPECT_EQ(server.served.load(), 0);
}

}  // namespace
}  // namespace vesk::engines
