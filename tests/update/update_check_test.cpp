// The exchange with the update server, the check, the start-up notice and
// GetUpdateInfo, against a loopback update server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/services/update/update.h"
#include "update/support/update_support.h"

namespace vesk::services {
namespace {

using testing::RecordingShell;
using testing::ScopedEnv;
using testing::SetCurrentVersion;
using testing::StubServer;

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#endif

struct Answer {
  int status = 200;
  std::string body;
};

struct Seen {
  std::string body, authorization, referer, contentType, path;
  int requests = 0;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post(
        "/soft_update", [this](const httplib::Request& req, httplib::Response& res) {
          Answer answer;
          {
            std::lock_guard lock(mu_);
            seen_.body = req.body;
            seen_.authorization = req.get_header_value("Authorization");
            seen_.referer = req.get_header_value("Referer");
            seen_.contentType = req.get_header_value("Content-Type");
            seen_.path = req.path;
            ++seen_.requests;
            answer = answer_;
          }
          if (hang_) {
            std::unique_lock lock(mu_);
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return !hang_; });
          }
          res.status = answer.status;
          res.set_content(answer.body, "application/json");
        });

    SetCurrentVersion("3.0.0");
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      hang_ = false;
    }
    released_.notify_all();
  }

  void Serve(int status, std::string body) {
    std::lock_guard lock(mu_);
    answer_ = {status, std::move(body)};
  }
  Seen LastSeen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  StubServer server_;
  ScopedEnv endpoint_{"VESK_ENDPOINT_UPDATE", server_.Origin().c_str()};
  RecordingShell shell_;
  std::mutex mu_;
  std::condition_variable released_;
  bool hang_ = false;
  Seen seen_;
  Answer answer_;
};

TEST_F(UpdateCheckTest, RequestStatesPlatformVersionAndUpdateSettings) {
  Serve(200, R"({"version":"3.0.0","readme":"","download":""})");
  SetCurrentVersion("3.2.1");
  ASSERT_TRUE(CheckUpdate(UpdateConfig().endpoint).has_value());

  Seen seen = LastSeen();
  EXPECT_EQ(seen.path, "/soft_update");
  EXPECT_EQ(seen.body,
            std::string(R"({"osArch":")") + kArch + R"(","osType":"linux","version":"3.2.1"})");
  EXPECT_EQ(seen.contentType, "application/json");
  EXPECT_TRUE(std::regex_match(seen.authorization, std::regex("[a-z]{2}-[0-9a-f]{11}")))
      << seen.authorization;
  EXPECT_EQ(seen.authorization, UpdateConfig().token);
  EXPECT_TRUE(std::regex_match(seen.referer, std::regex("https?://[^/]+/.*"))) << seen.referer;

  ScopedEnv token("VESK_UPDATE_TOKEN", "zz-0123456789a");
  CheckUpdate(UpdateConfig().endpoint);
  EXPECT_EQ(LastSeen().authorization, "zz-0123456789a");
}

struct NoticeCase {
  const char* name;
  const char* current;
  int status;
  const char* body;
  const char* notice;  // the message shown, or null for no box
};

TEST_F(UpdateCheckTest, StartUpNoticeOnlyForANewerVersion) {
  const NoticeCase cases[] = {
      {"newer", "3.0.0", 200, R"({"version":"3.1.0","readme":"fixes","download":"x"})",
       "检查到最新版: 3.1.0，当前版本：3.0.0（请到设置中“软件更新”中检查更新）"},
      {"newer third part of a two-part version", "3.0", 200, R"({"version":"3.0.1"})",
       "检查到最新版: 3.0.1，当前版本：3.0（请到设置中“软件更新”中检查更新）"},
      {"numeric, not textual", "9.9.9", 200, R"({"version":"10.0.0"})",
       "检查到最新版: 10.0.0，当前版本：9.9.9（请到设置中“软件更新”中检查更新）"},
      {"placeholders in the answer stay as they are", "3.0.0", 200, R"({"version":"4.0.0 %s"})",
       "检查到最新版: 4.0.0 %s，当前版本：3.0.0（请到设置中“软件更新”中检查更新）"},
      {"equal", "3.0.0", 200, R"({"version":"3.0.0"})", nullptr},
      {"two parts against three", "3.0.0", 200, R"({"version":"3.0"})", nullptr},
      {"three parts against two", "3.0", 200, R"({"version":"3.0.0"})", nullptr},
      {"older", "3.1.0", 200, R"({"version":"3.0.9"})", nullptr},
      {"larger first part is never older", "4.0.0", 200, R"({"version":"3.99.99"})", nullptr},
      {"no version in the answer", "3.0.0", 200, R"({"readme":"x"})", nullptr},
      {"status 500", "3.0.0", 500, R"({"version":"9.0.0"})", nullptr},
      {"invalid JSON", "3.0.0", 200, R"({"version":"9.0.0")", nullptr},
      {"not an object", "3.0.0", 200, R"(["9.0.0"])", nullptr},
      {"a member that is not a string", "3.0.0", 200, R"({"version":"9.0.0","readme":5})", nullptr},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.Clear();
    SetCurrentVersion(c.current);
    Serve(c.status, c.body);
    CheckUpdate(shell_);
    std::vector<testing::RecordedDialog> dialogs = shell_.Dialogs();
    if (c.notice) {
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].title, "通知");
      EXPECT_EQ(dialogs[0].message, c.notice);
    } else {
      EXPECT_TRUE(dialogs.empty()) << dialogs[0].message;
    }
    EXPECT_TRUE(shell_.Events().empty());
  }
}

TEST_F(UpdateCheckTest, CheckResultCarriesVersionReadmeAndIsLatest) {
  SetCurrentVersion("3.0.0");
  Serve(200, R"({"version":"3.1.0","readme":"新功能","download":"http://x/y.exe","extra":"e"})");
  std::optional<UpdateInfo> result = CheckUpdate(UpdateConfig().endpoint);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            (UpdateInfo{{"version", "3.1.0"}, {"readme", "新功能"}, {"isLatest", "false"}}));

  Serve(200, R"({"download":"x"})");
  result = CheckUpdate(UpdateConfig().endpoint);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (UpdateInfo{{"version", ""}, {"readme", ""}, {"isLatest", "true"}}));
}

struct InfoCase {
  const char* name;
  int status;
  const char* body;
  std::optional<UpdateInfo> expected;
};

TEST_F(UpdateCheckTest, GetUpdateInfoAnswersTheMapOrNothing) {
  const InfoCase cases[] = {
      {"all members, extras carried along", 200,
       R"({"version":"3.1.0","readme":"r","download":"http://h/a.exe","channel":"stable"})",
       UpdateInfo{{"version", "3.1.0"},
                  {"readme", "r"},
                  {"download", "http://h/a.exe"},
                  {"channel", "stable"}}},
      {"members that are not strings read as empty", 200,
       R"({"version":"3.1.0","readme":5,"download":null,"notes":["a"],"size":{"b":1}})",
       UpdateInfo{
           {"version", "3.1.0"}, {"readme", ""}, {"download", ""}, {"notes", ""}, {"size", ""}}},
      {"status 500", 500, R"({"version":"3.1.0"})", std::nullopt},
      {"status 404", 404, "not found", std::nullopt},
      {"invalid JSON", 200, "<html>", std::nullopt},
      {"empty body", 200, "", std::nullopt},
      {"null", 200, "null", std::nullopt},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.status, c.body);
    EXPECT_EQ(GetUpdateInfo(), c.expected);
  }
}

TEST_F(UpdateCheckTest, UnreachableServerShowsNothing) {
  int closedPort;
  {
    StubServer gone;
    closedPort = gone.port();
  }
  ScopedEnv endpoint("VESK_ENDPOINT_UPDATE",
                     ("http://127.0.0.1:" + std::to_string(closedPort)).c_str());
  EXPECT_EQ(GetUpdateInfo(), std::nullopt);
  CheckUpdate(shell_);
  EXPECT_TRUE(shell_.Dialogs().empty());
  EXPECT_EQ(LastSeen().requests, 0);
}

TEST_F(UpdateCheckTest, ExchangeGivesUpOnAServerThatDoesNotAnswer) {
  {
    std::lock_guard lock(mu_);
    hang_ = true;
  }
  Serve(200, R"({"version":"9.0.0"})");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetUpdateInfo(), std::nullopt);
  // The server holds the answer for 20 s; the exchange must have ended long before.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(LastSeen().requests, 1);
}

// A release folder on a static host: the answer file is fetched with GET (a static
// host refuses POST), from the address in the document's meta when there is one.
TEST_F(UpdateCheckTest, StaticHostAnswerFileIsFetchedWithGet) {
  std::string seenPath;
  int gets = 0;
  server_.server().Get(R"(/rel/update-[a-z0-9]+-[a-z0-9]+\.json)", [&](const httplib::Request& req,
                                                                       httplib::Response& res) {
    std::lock_guard lock(mu_);
    seenPath = req.path;
    ++gets;
    if (req.path == std::string("/rel/update-linux-") + kArch + ".json")
      res.set_content(R"({"version":"3.1.0","readme":"r","download":"d"})", "application/json");
    else
      res.status = 404;
  });
  auto setOwnAddress = [](const std::string& url) {
    config::Modify([&](config::SettingsForm& doc) {
      doc.meta.updateUrl = url;
      return Error();
    });
  };
  SetCurrentVersion("3.0.0");
  Serve(200, R"({"version":"9.9.9"})");

  setOwnAddress(server_.Url("/rel/update-{os}-{arch}.json"));
  EXPECT_EQ(UpdateConfig().endpoint, server_.Url("/rel/update-{os}-{arch}.json"));
  EXPECT_EQ(GetUpdateInfo(),
            (UpdateInfo{{"version", "3.1.0"}, {"readme", "r"}, {"download", "d"}}));
  CheckUpdate(shell_);
  ASSERT_EQ(shell_.Dialogs().size(), 1u);
  EXPECT_EQ(shell_.Dialogs()[0].message,
            "检查到最新版: 3.1.0，当前版本：3.0.0（请到设置中“软件更新”中检查更新）");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(seenPath, std::string("/rel/update-linux-") + kArch + ".json");
    EXPECT_EQ(gets, 2);
  }
  EXPECT_EQ(LastSeen().requests, 0);  // the service's POST was never used

  // A missing answer file is a failed exchange, not an answer.
  setOwnAddress(server_.Url("/rel/update-{arch}-{os}.json"));
  EXPECT_EQ(GetUpdateInfo(), std::nullopt);

  // Anything that does not end in .json is still the service: POST, platform in the body.
  setOwnAddress(server_.Url("/soft_update?f=a.json"));
  EXPECT_EQ(GetUpdateInfo(), (UpdateInfo{{"version", "9.9.9"}}));
  EXPECT_EQ(LastSeen().requests, 1);

  // Without an own address the built-in one applies again.
  setOwnAddress("");
  EXPECT_EQ(UpdateConfig().endpoint, server_.Url("/soft_update"));
}

}  // namespace
}  // namespace vesk::services
