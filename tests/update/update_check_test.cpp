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
// The architecture as the update exchange spells it, used both in the expected request body and in
// the name of the answer file.
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#endif

// What the stub sends back; it stays in force for each request until Serve() replaces it.
struct Answer {
  int status = 200;
  std::string body;
};

// The parts of the latest request, overwritten each time, while requests keeps counting through
// the whole test.
struct Seen {
  std::string body, authorization, referer, contentType, path;
  int requests = 0;
};

// Routes the built-in update address to a local stub by way of the environment. Member order
// matters: endpoint_ takes its value from server_, so server_ has to be constructed first.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post(
        "/soft_update", [this](const httplib::Request& req, httplib::Response& res) {
          // The answer is copied under the lock and sent after it is released, so the response
          // belongs to the moment the request arrived, even if Serve() is called while the request
          // is held.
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
            // Waiting gives up mu_, so LastSeen() still works during the hold. TearDown ends the
            // hold early; otherwise it ends after 20 seconds.
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return !hang_; });
          }
          res.status = answer.status;
          res.set_content(answer.body, "application/json");
        });

    // The version is process-wide and earlier tests may have changed it, so each test starts again
    // from 3.0.0.
    SetCurrentVersion("3.0.0");
  }
  void TearDown() override {
    {
      // Changing hang_ under the mutex keeps a waiting handler from missing the wake-up between
      // its check and its sleep. Without the release, stopping the server would have to sit out
      // the hold.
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
  // Differs from the 3.0.0 of SetUp, so the body must carry the version in force when the request
  // is made.
  SetCurrentVersion("3.2.1");
  ASSERT_TRUE(CheckUpdate(UpdateConfig().endpoint));

  Seen seen = LastSeen();
  EXPECT_EQ(seen.path, "/soft_update");
  // Compared as text, which also pins the order of the members and the absence of further ones.
  EXPECT_EQ(seen.body,
            std::string(R"({"osArch":")") + kArch + R"(","osType":"linux","version":"3.2.1"})");
  EXPECT_EQ(seen.contentType, "application/json");
  // Two lower-case letters, a dash and eleven hexadecimal digits; the override further down has
  // the same shape.
  EXPECT_TRUE(std::regex_match(seen.authorization, std::regex("[a-z]{2}-[0-9a-f]{11}")))
      << seen.authorization;
  EXPECT_EQ(seen.authorization, UpdateConfig().token);
  EXPECT_TRUE(std::regex_match(seen.referer, std::regex("https?://[^/]+/.*"))) << seen.referer;

  ScopedEnv token("VESK_UPDATE_TOKEN", "zz-0123456789a");
  // Only the endpoint is passed in, so the changed header shows that the token is looked up again
  // for this exchange. The result does not matter here.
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
      {"a version with a suffix", "3.0.0", 200, R"({"version":"4.0.0-rc1"})",
       "检查到最新版: 4.0.0-rc1，当前版本：3.0.0（请到设置中“软件更新”中检查更新）"},
      {"a version that is not one never reaches the box", "3.0.0", 200,
       R"({"version":"4.0.0 %s"})", nullptr},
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
    // The shell is shared by all cases; a box left from the previous one would be counted again.
    shell_.Clear();
    SetCurrentVersion(c.current);
    Serve(c.status, c.body);
    CheckUpdate(shell_);
    std::vector<testing::RecordedDialog> dialogs = shell_.Dialogs();
    if (c.notice) {
      // ASSERT ends the test here, so the next lines do not index an empty list.
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].title, "通知");
      EXPECT_EQ(dialogs[0].message, c.notice);
    } else {
      // The message is read only when the expectation fails, and then the list has an element.
      EXPECT_TRUE(dialogs.empty()) << dialogs[0].message;
    }
    // The notice travels as a dialog alone; the page gets no event from the check.
    EXPECT_TRUE(shell_.Events().empty());
  }
}

// This overload narrows the answer to three members: download and extra are dropped here, whereas
// GetUpdateInfo() passes them on. isLatest is text because the map holds strings.
TEST_F(UpdateCheckTest, CheckResultCarriesVersionReadmeAndIsLatest) {
  SetCurrentVersion("3.0.0");
  Serve(200, R"({"version":"3.1.0","readme":"新功能","download":"http://x/y.exe","extra":"e"})");
  Result<UpdateInfo> result = CheckUpdate(UpdateConfig().endpoint);
  ASSERT_TRUE(result);
  // Comparing the whole map makes an unexpected member fail the test as well.
  EXPECT_EQ(result.value,
            (UpdateInfo{{"version", "3.1.0"}, {"readme", "新功能"}, {"isLatest", "false"}}));

  // Without a version there is nothing to compare: the check failed, it did not
  // find this version current.
  Serve(200, R"({"download":"x"})");
  result = CheckUpdate(UpdateConfig().endpoint);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.err.message(), "更新服务器的回答中没有可用的版本号");
}

// Each case sets either expected or error, and leaves the other empty or null.
struct InfoCase {
  const char* name;
  int status;
  std::string body;
  std::optional<UpdateInfo> expected;
  const char* error;  // the start of the reason when there is no answer
};

// The page says what the check found: the answer with whether it is newer, or
// why there is none (never "up to date" for a failed check).
TEST_F(UpdateCheckTest, GetUpdateInfoAnswersTheMapOrWhyTheCheckFailed) {
  // isLatest means that nothing newer exists, so an older 0.0.1 also gives "true". A readme of 5
  // reads as empty here, while the same kind of member silences the start-up notice. The version
  // of a million digits is refused like a missing one, which together with the log limit below
  // shows that a huge answer is neither compared nor printed in full.
  const InfoCase cases[] = {
      {"all members, extras carried along", 200,
       R"({"version":"3.1.0","readme":"r","download":"http://h/a.exe","channel":"stable"})",
       UpdateInfo{{"version", "3.1.0"},
                  {"readme", "r"},
                  {"download", "http://h/a.exe"},
                  {"channel", "stable"},
                  {"isLatest", "false"}},
       nullptr},
      {"the same version", 200, R"({"version":"3.0.0","readme":"r","download":"d"})",
       UpdateInfo{{"version", "3.0.0"}, {"readme", "r"}, {"download", "d"}, {"isLatest", "true"}},
       nullptr},
      {"an older version is no update", 200, R"({"version":"0.0.1","download":"d"})",
       UpdateInfo{{"version", "0.0.1"}, {"download", "d"}, {"isLatest", "true"}}, nullptr},
      {"members that are not strings read as empty", 200,
       R"({"version":"3.1.0","readme":5,"download":null,"notes":["a"],"size":{"b":1}})",
       UpdateInfo{{"version", "3.1.0"},
                  {"readme", ""},
                  {"download", ""},
                  {"notes", ""},
                  {"size", ""},
                  {"isLatest", "false"}},
       nullptr},
      {"status 500", 500, R"({"version":"3.1.0"})", std::nullopt, "更新服务器回答了状态 500"},
      {"status 404", 404, "not found", std::nullopt, "更新服务器回答了状态 404"},
      {"invalid JSON", 200, "<html>", std::nullopt, "更新服务器的回答不是有效的 JSON"},
      {"empty body", 200, "", std::nullopt, "更新服务器的回答不是有效的 JSON"},
      {"null", 200, "null", std::nullopt, "更新服务器的回答不是有效的 JSON"},
      {"no version", 200, R"({"download":"d"})", std::nullopt,
       "更新服务器的回答中没有可用的版本号"},
      {"a version of a million characters", 200,
       R"({"version":")" + std::string(1000000, '9') + R"("})", std::nullopt,
       "更新服务器的回答中没有可用的版本号"},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.status, c.body);
    ::testing::internal::CaptureStdout();
    Result<UpdateInfo> got = GetUpdateInfo();
    const std::string logged = ::testing::internal::GetCapturedStdout();
    // The log keeps the start of an answer, never all of it.
    EXPECT_LT(logged.size(), 4096u);
    if (c.expected) {
      // Stops before the value of a failed result is read.
      ASSERT_TRUE(got) << got.err.message();
      EXPECT_EQ(got.value, *c.expected);
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, which leaves room for details after it.
      EXPECT_TRUE(got.err.message().starts_with(c.error)) << got.err.message();
    }
  }
  // A readme is kept to a size a page can show.
  Serve(200, R"({"version":"3.1.0","readme":")" + std::string(1 << 20, 'r') + R"("})");
  // An overlong readme is shortened, not refused: 1048576 bytes go in and the check still
  // succeeds.
  Result<UpdateInfo> got = GetUpdateInfo();
  ASSERT_TRUE(got);
  EXPECT_LE(got.value["readme"].size(), kMaxReadme + 3);
}

// Shows the two faces of the same failure: GetUpdateInfo() gives the reason to the page, while the
// start-up check stays silent.
TEST_F(UpdateCheckTest, UnreachableServerIsAFailedCheckAndShowsNoBox) {
  int closedPort;
  {
    // Takes a free port and gives it up at the end of the block, so the connection should be
    // refused at once instead of timing out.
    StubServer gone;
    closedPort = gone.port();
  }
  // Covers the fixture's own setting until the test ends, then puts it back.
  ScopedEnv endpoint("VESK_ENDPOINT_UPDATE",
                     ("http://127.0.0.1:" + std::to_string(closedPort)).c_str());
  Result<UpdateInfo> got = GetUpdateInfo();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.err.message().starts_with("无法连接更新服务器：")) << got.err.message();
  // Succeeds although the server is unreachable: at start-up a failed check is no error for the
  // caller.
  EXPECT_TRUE(CheckUpdate(shell_));
  EXPECT_TRUE(shell_.Dialogs().empty());
  // The fixture's server is still running, so zero requests confirm that the changed address was
  // the one used.
  EXPECT_EQ(LastSeen().requests, 0);
}

// The token is a credential: plain http only to this machine.
TEST_F(UpdateCheckTest, TokenGoesOnlyOverHttpsOrToThisMachine) {
  Serve(200, R"({"version":"3.1.0"})");
  ASSERT_TRUE(GetUpdateInfo());  // loopback over http
  EXPECT_EQ(LastSeen().authorization, UpdateConfig().token);

  // The address is from a range reserved for documentation. The reason has to mention https, which
  // tells a refusal over the scheme from a mere connection failure.
  ScopedEnv endpoint("VESK_ENDPOINT_UPDATE", "http://192.0.2.1:9");
  Result<UpdateInfo> got = GetUpdateInfo();
  ASSERT_FALSE(got);
  EXPECT_NE(got.err.message().find("https"), std::string::npos) << got.err.message();
  // The count is still that of the first, loopback exchange.
  EXPECT_EQ(LastSeen().requests, 1);
}

// The stub holds the request for up to 20 seconds and the test allows 15, so an exchange that
// waited for the answer would fail by its duration.
TEST_F(UpdateCheckTest, ExchangeGivesUpOnAServerThatDoesNotAnswer) {
  {
    std::lock_guard lock(mu_);
    hang_ = true;
  }
  Serve(200, R"({"version":"9.0.0"})");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetUpdateInfo());
  // The server holds the answer for 20 s; the exchange must have ended long before.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The stub counts a request before holding it, so one means that the exchange was not tried
  // again.
  EXPECT_EQ(LastSeen().requests, 1);
}

// A release folder on a static host: the answer file is fetched with GET (a static
// host refuses POST), from the address in the document's meta when there is one.
TEST_F(UpdateCheckTest, StaticHostAnswerFileIsFetchedWithGet) {
  std::string seenPath;
  int gets = 0;
  // The pattern accepts any pair of names but only linux with this architecture has a file, so an
  // address with its placeholders swapped still arrives here and gets the 404.
  server_.server().Get(R"(/rel/update-[a-z0-9]+-[a-z0-9]+\.json)", [&](const httplib::Request& req,
                                                                       httplib::Response& res) {
    // The handler runs on a server thread, so mu_ guards these two locals as well.
    std::lock_guard lock(mu_);
    seenPath = req.path;
    ++gets;
    if (req.path == std::string("/rel/update-linux-") + kArch + ".json")
      res.set_content(R"({"version":"3.1.0","readme":"r","download":"d"})", "application/json");
    else
      res.status = 404;
  });
  // Writes to the process-wide document, so the address outlives the test unless it is emptied
  // again, as the end of this test does.
  auto setOwnAddress = [](const std::string& url) {
    config::Modify([&](config::SettingsForm& doc) {
      doc.meta.updateUrl = url;
      return Error();
    });
  };
  SetCurrentVersion("3.0.0");
  // The service offers 9.9.9 and the file 3.1.0, so the version in a result tells which of the two
  // was asked.
  Serve(200, R"({"version":"9.9.9"})");

  setOwnAddress(server_.Url("/rel/update-{os}-{arch}.json"));
  // The configured address keeps its placeholders; they are filled in only when the file is
  // fetched.
  EXPECT_EQ(UpdateConfig().endpoint, server_.Url("/rel/update-{os}-{arch}.json"));
  EXPECT_EQ(GetUpdateInfo().value, (UpdateInfo{{"version", "3.1.0"},
                                               {"readme", "r"},
                                               {"download", "d"},
                                               {"isLatest", "false"}}));
  CheckUpdate(shell_);
  ASSERT_EQ(shell_.Dialogs().size(), 1u);
  EXPECT_EQ(shell_.Dialogs()[0].message,
            "检查到最新版: 3.1.0，当前版本：3.0.0（请到设置中“软件更新”中检查更新）");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(seenPath, std::string("/rel/update-linux-") + kArch + ".json");
    // One fetch from GetUpdateInfo() and one from the start-up check.
    EXPECT_EQ(gets, 2);
  }
  EXPECT_EQ(LastSeen().requests, 0);  // the service's POST was never used

  // A missing answer file is a failed exchange, not an answer.
  setOwnAddress(server_.Url("/rel/update-{arch}-{os}.json"));
  EXPECT_EQ(GetUpdateInfo().err.message(), "更新服务器回答了状态 404");

  // Anything that does not end in .json is still the service: POST, platform in the body.
  setOwnAddress(server_.Url("/soft_update?f=a.json"));
  // The address ends in .json only within its query, so the path decides and the service is asked.
  // The version 9.9.9 comes from its answer.
  EXPECT_EQ(GetUpdateInfo().value, (UpdateInfo{{"version", "9.9.9"}, {"isLatest", "false"}}));
  // Still the first POST of the test: the missing file above did not fall back to the service.
  EXPECT_EQ(LastSeen().requests, 1);

  // Without an own address the built-in one applies again.
  setOwnAddress("");
  EXPECT_EQ(UpdateConfig().endpoint, server_.Url("/soft_update"));
}

}  // namespace
}  // namespace vesk::services
