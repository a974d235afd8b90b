/*
 * Checks which proxy a request takes by sending it to a stub server on loopback and counting what
 * passes through a recording proxy. The two counts tell the route: both rise for a proxied
 * request, only the stub's for a direct one, and neither for a refused one. Counts add up within a
 * test, so inserting a request shifts the numbers expected after it. The last fixture swaps the
 * fixed system setting for real GSettings values, written to a memory backend.
 */
#include "backend/pkg/proxy/proxy.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/config/store.h"
#include "backend/engines/request.h"
#include "engines/support/recording_proxy.h"
#include "engines/support/stub_server.h"

namespace vesk::proxy {
namespace {

using engines::Client;
using engines::GetWithParams;
using engines::PostContent;
using test::FixedSystemProxy;
using test::RecordingProxy;
using test::StubServer;

// GSettings picks its backend once per process; keep every test off the desktop's.
const bool kMemoryBackend = [] {
  // Runs while globals are initialised, before main starts a test; the 1 replaces a value
  // inherited from the shell.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  return true;
}();

// Sets a variable for one scope and puts the earlier state back. It keeps the name as a bare
// pointer, so the name must outlive the object; the string literals used here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // An empty old value is restored as empty; only a variable that was absent is removed.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Result<Setting> On(const std::string& address) { return Setting{address, true}; }

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() { stub.Reply(200, "through"); }
  std::string Url() const { return stub.Origin() + "/translate_a/single?q=a+b"; }

  StubServer stub;
  RecordingProxy recorder;
};

TEST_F(ProxyTest, ProxyIsTheAddressOnlyWhenSwitchedOn) {
  struct Case {
    Result<Setting> read;
    std::optional<std::string> want;
    std::string line;
  };
  // Off and unreadable both give no proxy but print different lines: with no error to show, the
  // text ends in nil.
  const Case cases[] = {
      {On("http://127.0.0.1:3128"), "http://127.0.0.1:3128", ""},
      {Result<Setting>(Setting{"http://127.0.0.1:3128", false}), std::nullopt,
       "get proxy failed! <nil>\n"},
      {Result<Setting>(Error("no HTTP proxy host is set")), std::nullopt,
       "get proxy failed! no HTTP proxy host is set\n"},
  };
  for (const auto& c : cases) {
    FixedSystemProxy fixed(c.read);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Proxy(), c.want);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST_F(ProxyTest, ProxiedRequestsGoThroughTheProxyReadForEachRequest) {
  FixedSystemProxy fixed(On(recorder.Address()));
  auto r = PostContent(Url(), "application/json", nlohmann::json(), Client::Proxied(6000),
                       engines::Headers{{"Referer", {"https://example.com/"}}});
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(r.value, "through");
  ASSERT_EQ(recorder.Count(), 1u);
  const auto passed = recorder.Requests()[0];
  EXPECT_EQ(passed.method, "POST");
  // A client sends a plain HTTP proxy the whole URL as the target, not just the path, so equality
  // here also shows the query's plus sign was not escaped again.
  EXPECT_EQ(passed.target, Url());
  EXPECT_EQ(passed.body, "null");
  EXPECT_EQ(stub.Requests().at(0).Header("Referer"), "https://example.com/");

  // Switched off at the next request: direct, whatever the previous client did.
  fixed.Set(Result<Setting>(Setting{recorder.Address(), false}));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(PostContent(Url(), "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(stub.Count(), 2u);
  EXPECT_EQ(fixed.Reads(), 2);

  // A proxy that refuses connections is an error, not a silent direct request.
  const std::string gone = [] {
    // Destroyed when the lambda returns, which leaves an address with no proxy behind it.
    RecordingProxy p;
    return p.Address();
  }();
  fixed.Set(On(gone));
  EXPECT_FALSE(PostContent(Url(), "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  EXPECT_EQ(stub.Count(), 2u);
}

TEST_F(ProxyTest, OnlyTheDefaultClientFollowsTheProxyEnvironment) {
  // Stays set for the whole test, so a later direct request proves the variable was ignored rather
  // than missing.
  ScopedEnv http("http_proxy", recorder.Address().c_str());
  {
    // The system proxy applies even to hosts the environment exempts.
    ScopedEnv no("no_proxy", "127.0.0.1,localhost");
    FixedSystemProxy fixed(On(recorder.Address()));
    ASSERT_TRUE(PostContent(Url(), "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
    EXPECT_EQ(recorder.Count(), 1u);
  }
  // The exemption set in the inner scope is gone by now; still in force, it would send this
  // loopback request past the proxy.
  ASSERT_TRUE(GetWithParams(Url(), std::nullopt));
  EXPECT_EQ(recorder.Count(), 2u);
  EXPECT_EQ(recorder.Requests().back().method, "GET");
  // A proxied client with the system proxy off goes direct, ignoring the environment.
  FixedSystemProxy off(Result<Setting>(Setting{"", false}));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(PostContent(Url(), "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(recorder.Count(), 2u);
  EXPECT_EQ(stub.Count(), 3u);
}

TEST_F(ProxyTest, TheUsersOwnProxyGoesBeforeEveryOtherChoice) {
  auto publish = [](bool enable, const std::string& url) {
    config::SettingsForm doc;
    doc.common.emplace();
    doc.common->proxy = config::ProxySetting{enable, url};
    config::Publish(std::move(doc));
  };
  RecordingProxy system;
  // The system proxy is on throughout, so its zero count below shows it was passed over, not that
  // it was off.
  FixedSystemProxy fixed(On(system.Address()));
  publish(true, recorder.Address());
  // Every kind of client: the proxied one, a fresh one (update check, Bing) and the default.
  ASSERT_TRUE(PostContent(Url(), "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  ASSERT_TRUE(PostContent(Url(), "", nlohmann::json(), Client::Fresh(6000), std::nullopt));
  ASSERT_TRUE(GetWithParams(Url(), std::nullopt));
  EXPECT_EQ(recorder.Count(), 3u);
  EXPECT_EQ(system.Count(), 0u);

  // Switched off, or on without an address: the system proxy again.
  for (auto [enable, url] :
       {std::pair{false, recorder.Address()}, std::pair{true, std::string()}}) {
    publish(enable, url);
    ASSERT_TRUE(PostContent(Url(), "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  }
  EXPECT_EQ(recorder.Count(), 3u);
  EXPECT_EQ(system.Count(), 2u);
  // Published settings are not tied to this test object, so an empty form is left for the tests
  // that follow.
  config::Publish(config::SettingsForm{});
}

class GnomeSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kMemoryBackend);
    // g_settings_new aborts the process when a schema is missing, so the lookup comes first and a
    // machine without it skips. TRUE also searches the parent sources, and the lookup's reference
    // is given back below.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "the desktop proxy schema is not installed";
    g_settings_schema_unref(schema);
    proxy_ = g_settings_new("org.gnome.system.proxy");
    http_ = g_settings_new("org.gnome.system.proxy.http");
  }
  void TearDown() override {
    // TearDown also runs after a skip, when both pointers are still null.
    if (proxy_) g_object_unref(proxy_);
    if (http_) g_object_unref(http_);
  }
  void Write(const char* mode, const char* host, int port) {
    g_settings_set_string(proxy_, "mode", mode);
    g_settings_set_string(http_, "host", host);
    g_settings_set_int(http_, "port", port);
    // Waits for pending writes, so a read that follows finds all three values.
    g_settings_sync();
  }

  GSettings* proxy_ = nullptr;
  GSettings* http_ = nullptr;
};

TEST_F(GnomeSettingTest, ReadsManualModeHostAndPort) {
  struct Case {
    const char* mode;
    const char* host;
    int port;
    bool ok;
    std::string address;
    bool enabled;
  };
  // Only manual counts as enabled, yet none and auto still report the address. An IPv6 host gains
  // brackets, so ::1 with port 8080 becomes [::1]:8080; an empty or malformed host is an error
  // even in manual mode.
  const Case cases[] = {
      {"manual", "127.0.0.1", 3128, true, "http://127.0.0.1:3128", true},
      {"none", "127.0.0.1", 3128, true, "http://127.0.0.1:3128", false},
      {"auto", "proxy.example", 8080, true, "http://proxy.example:8080", false},
      {"manual", "::1", 8080, true, "http://[::1]:8080", true},
      {"manual", "", 8080, false, "", false},
      {"manual", "bad host/x", 8080, false, "", false},
  };
  for (const auto& c : cases) {
    Write(c.mode, c.host, c.port);
    Result<Setting> r = NewNative()->Read();
    EXPECT_EQ(r.err.ok(), c.ok) << c.mode << " " << c.host << ": " << r.err.message();
    if (c.ok) {
      EXPECT_EQ(r.value.address, c.address);
      EXPECT_EQ(r.value.enabled, c.enabled);
    }
  }
}

TEST_F(GnomeSettingTest, TheDesktopSettingRoutesProxiedRequests) {
  StubServer stub;
  stub.Reply(200, "ok");
  RecordingProxy recorder;
  Write("manual", "127.0.0.1", recorder.Port());
  ASSERT_TRUE(
      PostContent(stub.Origin() + "/x", "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  EXPECT_EQ(recorder.Count(), 1u);
  Write("none", "127.0.0.1", recorder.Port());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(
      PostContent(stub.Origin() + "/x", "", nlohmann::json(), Client::Proxied(6000), std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "get proxy failed! <nil>\n");
  EXPECT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(stub.Count(), 2u);
}

}  // namespace
}  // namespace vesk::proxy
