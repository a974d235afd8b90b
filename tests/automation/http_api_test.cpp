// The local HTTP API over real loopback sockets, with the real configuration
// step and real engines asking loopback stubs: every endpoint, every refusal,
// the streamed form, and many requests at once. The Windows build runs the same
// tests under Wine (over Winsock and WinHTTP).
#include "backend/services/automation/http_api.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#ifdef _WIN32
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/initial/config/config.h"
#include "engines/support/first_start.h"

namespace vesk::automation {
namespace {

using nlohmann::json;
using test::StubServer;

// Answers with the query behind "G:", so "hello" comes back as a trans part "G:hello" and a src
// part "hello". The prefix shows that a text in an API answer went through this stub and was not
// merely echoed.
void GoogleAnswer(const httplib::Request& req, httplib::Response& res) {
  const std::string q = req.get_param_value("q");
  // The array and object are spelled out because nlohmann reads nested braces as either one,
  // depending on what they hold.
  json answer = {{"sentences", json::array({json::object({{"trans", "G:" + q}}),
                                            json::object({{"src", q}})})}};
  res.set_content(answer.dump(), "application/json");
}

// Gives a test its own home, settings and engine stubs. SetUp publishes the settings first; the
// test then calls Start, since the allowed origins differ between tests, and Client works only
// after that because it asks api_ for its port. Commands the server runs are collected in ran_.
class HttpApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Config returns an error object, so false means the settings were loaded.
    ASSERT_FALSE(initial::Config());
    // Google answers "G:" and the text; the other active engines fail.
    google_.SetHandler(GoogleAnswer);
    // This stub serves the engines other than Google, so in a default translation their results
    // carry an error.
    broken_.Reply(500, "down");
  }
  // The server must go first. Members are destroyed in reverse order, so mu_ and ran_ would
  // otherwise be gone while the server could still call the lambda that uses them.
  void TearDown() override { api_.reset(); }

  void Start(std::vector<std::string> origins = {}) {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The real
    // number is read from Port() afterwards.
    auto api = StartHttpApi({0, std::move(origins), "3.0.0", [this](const Command& c) {
                               // The command callback can run on a server thread while the test
                               // reads the list, hence the lock here and in Ran.
                               std::lock_guard lock(mu_);
                               ran_.push_back(c);
                             }});
    ASSERT_FALSE(api.err) << api.err.message();
    api_ = std::move(api.value);
  }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", api_->Port());
    // Longer than the 30 seconds the streaming test may hold an engine back, so the client does
    // not give up first.
    c.set_read_timeout(60);
    return c;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<Command> Ran() {
    std::lock_guard lock(mu_);
    return ran_;
  }

  // The process id and test name keep the homes of tests running at the same time apart. It is
  // declared before the two references below because they are bound to its members.
  test::FirstStart start_{"http-api-" + std::to_string(::getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  StubServer& google_ = start_.google;
  StubServer& broken_ = start_.broken;
  std::unique_ptr<HttpApi> api_;
  std::mutex mu_;
  std::vector<Command> ran_;
};

TEST_F(HttpApiTest, TranslateAsksTheNamedOrActiveEnginesAndSaysWhichFailed) {
  Start();
  auto c = Client();
  auto named = c.Post("/translate", R"({"text":"hello","engines":["google"],"to":"ja"})",
                      "application/json");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200) << named->body;
  EXPECT_EQ(json::parse(named->body),
            json::parse(R"({"results":[{"engine":"google","text":"G:hello","error":false}]})"));
  // The target language of the request has to arrive at the engine as its tl parameter.
  EXPECT_EQ(google_.Requests().back().params.find("tl")->second, "ja");

  // No list: the document's active engines, in their order.
  auto active = c.Post("/translate", R"({"text":"你好"})", "application/json");
  ASSERT_TRUE(active);
  ASSERT_EQ(active->status, 200) << active->body;
  json results = json::parse(active->body)["results"];
  ASSERT_EQ(results.size(), 3u) << active->body;
  EXPECT_EQ(results[0], json::parse(R"({"engine":"google","text":"G:你好","error":false})"));
  // A failed engine does not fail the request: the status stays 200 and its entry carries error
  // true with the reason in text.
  for (int i : {1, 2}) {
    EXPECT_TRUE(results[i]["error"].get<bool>()) << results[i];
    EXPECT_FALSE(results[i]["text"].get<std::string>().empty()) << "the failure says why";
  }
  EXPECT_EQ(results[1]["engine"], "deepl");
  EXPECT_EQ(results[2]["engine"], "bing");

  auto about = c.Get("/");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->status, 200);
  EXPECT_EQ(json::parse(about->body), json::parse(R"({"name":"Vesk翻译","version":"3.0.0"})"));
}

TEST_F(HttpApiTest, StreamedAnswersComeOneLineEachAsTheEnginesAnswer) {
  Start();
  // Google holds its answer until the failed engines' lines have arrived.
  google_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    // Google is named second in the request but answers last, so finding it in the third line
    // proves that lines follow the order of completion, not the order of the list.
    google_.Hold(std::chrono::seconds(30));
    res.set_content(R"({"sentences":[{"trans":"late"},{"src":"hi"}]})", "application/json");
  });
  std::vector<json> lines;
  std::string pending;
  auto c = Client();
  httplib::Request req;
  req.method = "POST";
  req.path = "/translate?stream=1";
  req.body = R"({"text":"hi","engines":["deepl","google","bing"]})";
  req.set_header("Content-Type", "application/json");
  // Pieces of the body need not end where a line ends. Whole lines are cut off and parsed, and the
  // rest stays in pending: after "{a}\n{b" the "{b" waits for the next call.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    pending.append(data, n);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines.push_back(json::parse(pending.substr(0, end)));
      pending.erase(0, end + 1);
      // Two lines mean deepl and bing are done, and this lets Google go while the response is
      // still open. A server that gathered all results before sending could not get here in time.
      if (lines.size() == 2) google_.Release();
    }
    // Returning false would make httplib cancel the transfer.
    return true;
  };
  auto res = c.send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/x-ndjson");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0]["error"].get<bool>());
  EXPECT_TRUE(lines[1]["error"].get<bool>());
  EXPECT_EQ(lines[2], json::parse(R"({"engine":"google","text":"late","error":false})"));
}

TEST_F(HttpApiTest, WindowEndpointsRunTheirCommand) {
  Start();
  auto c = Client();
  // An empty body is accepted and gives a command without an argument; for /show, a JSON text
  // becomes the argument.
  for (auto [path, body] : {std::pair{"/show", ""}, std::pair{"/show", R"({"text":"译 me"})"},
                            std::pair{"/selection", ""}, std::pair{"/screenshot", ""}}) {
    auto res = c.Post(path, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << path << " " << res->body;
  }
  // A body cut off in the middle is refused and must not run the command, which is why the list
  // below has four entries and not five.
  auto bad = c.Post("/show", "{\"text\":", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(Ran(), (std::vector<Command>{{"show", std::nullopt},
                                         {"show", "译 me"},
                                         {"selection", std::nullopt},
                                         {"screenshot", std::nullopt}}));
}

TEST_F(HttpApiTest, RefusalsSayWhy) {
  // One origin is allowed here, so the same server can show both the refusal of other pages and
  // the acceptance of this one.
  Start({"https://allowed.example"});
  const std::string port = std::to_string(api_->Port());
  const std::string ok = R"({"text":"x","engines":["google"]})";
  struct Case {
    const char* what;
    const char* method;
    std::string path, body;
    httplib::Headers headers;
    int status;
    const char* reason;  // part of the error's text; nullptr: no check
  } cases[] = {
      {"a name that resolves to loopback", "POST", "/translate", ok,
       {{"Host", "evil.example:" + port}}, 403, "Host"},
      {"loopback without the port", "GET", "/", "", {{"Host", "127.0.0.1"}}, 403, "Host"},
      {"another port", "GET", "/", "", {{"Host", "127.0.0.1:1"}}, 403, "Host"},
      {"a web page", "POST", "/translate", ok, {{"Origin", "https://evil.example"}}, 403,
       "origin"},
      {"a page's preflight", "OPTIONS", "/translate", "", {{"Origin", "null"}}, 403, "origin"},
      {"over 1 MiB", "POST", "/translate", std::string(kMaxBody + 1, ' '), {}, 413, nullptr},
      {"not JSON", "POST", "/translate", "{\"text\": \"x\"", {}, 400, "JSON"},
      {"not an object", "POST", "/translate", "[1]", {}, 400, "object"},
      {"no text", "POST", "/translate", R"({"engines":["google"]})", {}, 400, "text"},
      {"empty text", "POST", "/translate", R"({"text":""})", {}, 400, "text"},
      {"unknown engine", "POST", "/translate", R"({"text":"x","engines":["google","nosuch"]})",
       {}, 400, "unknown engine: nosuch"},
      {"an engine twice", "POST", "/translate", R"({"text":"x","engines":["google","google"]})",
       {}, 400, "twice"},
      {"engines not a list", "POST", "/translate", R"({"text":"x","engines":"google"})", {}, 400,
       "engines"},
      {"a language that is no string", "POST", "/translate",
       R"({"text":"x","engines":["google"],"to":1})", {}, 400, "to"},
      {"no such endpoint", "POST", "/quit", "", {}, 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection per case, so one that the server closes after a refusal cannot spoil the
    // next case.
    httplib::Client client("127.0.0.1", api_->Port());
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    // httplib fills in a Host header when none is set, so the cases without one pass the host
    // check and are refused for their own reason.
    req.headers = c.headers;
    if (!c.body.empty()) req.set_header("Content-Type", "application/json");
    auto res = client.send(req);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    if (c.reason) {
      EXPECT_NE(res->body.find(c.reason), std::string::npos) << res->body;
    }
  }
  // Has to come before the allowed request below, which does reach Google.
  EXPECT_EQ(google_.Count(), 0u) << "nothing refused reached an engine";

  // The allowed page may call, and is told so in the answer; its preflight passes.
  httplib::Client client("127.0.0.1", api_->Port());
  auto pre = client.Options("/translate", {{"Origin", "https://allowed.example"},
                                           {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 204);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "https://allowed.example");
  auto res = client.Post("/translate", {{"Origin", "https://allowed.example"}}, ok,
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "https://allowed.example");
  // localhost and the IPv6 loopback with the port are this machine too.
  for (const std::string& host : {"localhost:" + port, "[::1]:" + port}) {
    auto about = client.Get("/", {{"Host", host}});
    ASSERT_TRUE(about);
    EXPECT_EQ(about->status, 200) << host;
  }
}

TEST_F(HttpApiTest, TwoHundredRequestsAtOnceEachGetTheirOwnAnswer) {
  Start();
  // A new connection to the engine per request: what is tested here is the API's
  // side. (A kept-alive connection that the stub closes after its idle second,
  // just as WinHTTP reuses it, fails that engine's request under Wine.)
  google_.SetHandler([](const httplib::Request& req, httplib::Response& res) {
    GoogleAnswer(req, res);
    res.set_header("Connection", "close");
  });
  constexpr int kRequests = 200;
  // The vectors get their full size before the threads start, and a thread writes just its own
  // index, so no lock is needed and nothing is reallocated under them.
  std::vector<std::string> got(kRequests);
  std::vector<int> status(kRequests, 0);
  std::vector<std::string> failure(kRequests);
  {
    // The jthreads join when this block ends, so the results are complete before the loop below
    // reads them.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kRequests; ++i) {
      // The index is captured by value; by reference, a thread would see the loop's later values.
      clients.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", api_->Port());
        c.set_read_timeout(120);
        c.set_connection_timeout(60);
        auto res = c.Post("/translate",
                          json{{"text", "n" + std::to_string(i)}, {"engines", {"google"}}}.dump(),
                          "application/json");
        if (!res) {
          // The status stays 0 on a failed request, and the main thread reports the stored reason
          // once the clients are done.
          failure[i] = httplib::to_string(res.error());
          return;
        }
        status[i] = res->status;
        got[i] = res->body;
      });
    }
  }
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(status[i], 200) << "request " << i << " got no answer: " << failure[i];
    // The number sent must come back in the same slot: request 17 expects "G:n17", so swapped
    // answers would show.
    EXPECT_EQ(json::parse(got[i])["results"][0]["text"], "G:n" + std::to_string(i));
  }
  // One engine request per API request: none was dropped, merged or repeated.
  EXPECT_EQ(google_.Count(), static_cast<size_t>(kRequests));
}

bool IsLoopback(const sockaddr_in* in) { return ntohl(in->sin_addr.s_addr) >> 24 == 127; }

// An address of this machine other than loopback, when it has one.
#ifdef _WIN32
std::string OutsideAddress() {
  // If the list does not fit or the call fails, the result is empty and the caller skips its
  // check.
  ULONG size = 16 * 1024;
  std::vector<char> buf(size);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  if (GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                           list, &size) != NO_ERROR)
    return "";
  for (auto* a = list; a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
      if (in->sin_family != AF_INET || IsLoopback(in)) continue;
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
    }
  }
  return "";
}
#else
// The empty string means no such address or a failed query. The loop stops through its condition
// instead of returning, so the list is freed on the way out.
std::string OutsideAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (IsLoopback(in)) continue;
    found = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  }
  ::freeifaddrs(list);
  return found;
}
#endif

TEST_F(HttpApiTest, ListensOnLoopbackOnlyAndSaysWhenThePortIsTaken) {
  Start();
  httplib::Client v6("::1", api_->Port());
  auto res = v6.Get("/", {{"Host", "[::1]:" + std::to_string(api_->Port())}});
  if (res) {  // machines without IPv6 have no ::1 to listen on
    EXPECT_EQ(res->status, 200);
  }
  if (std::string outside = OutsideAddress(); !outside.empty()) {
    httplib::Client elsewhere(outside, api_->Port());
    // Bounds the wait where a connection attempt is dropped silently instead of being refused.
    elsewhere.set_connection_timeout(2);
    EXPECT_FALSE(elsewhere.Get("/")) << "answered on " << outside;
  }
  // The first server still holds the port, so this start must fail, and the message must name the
  // port so the user can tell which one is taken.
  auto second = StartHttpApi({api_->Port(), {}, "", {}});
  EXPECT_TRUE(second.err);
  EXPECT_NE(second.err.message().find(std::to_string(api_->Port())), std::string::npos)
      << second.err.message();
}

}  // namespace
}  // namespace vesk::automation
