// The update service on Windows: the check over WinHTTP as a Windows program states
// it, the installer download with its progress events, and the start of only an
// intact installer signed by the build's publisher (Authenticode under Wine).
#include "backend/services/update/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "backend/common/native.h"
#include "backend/common/state.h"
#include "backend/config/folder.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/proxy/proxy.h"
#include "win32/support/loopback_server.h"
#include "win32/support/program.h"
#include "win32/support/win32_support.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::vesk::test::LoopbackServer;
using ::vesk::test::RawRequest;
using ::vesk::testwin::Beside;
using ::vesk::testwin::ReadFile;

class Direct final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

class Recording final : public Shell {
 public:
  void Emit(const std::string& name, const nlohmann::json& args) override {
    std::lock_guard lock(mu_);
    if (name == "downloadBar") bars_.push_back(args.at(0).get<double>());
  }
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
  std::vector<double> Bars() {
    std::lock_guard lock(mu_);
    return bars_;
  }

 private:
  std::mutex mu_;
  std::vector<double> bars_;
};

// The helper program, signed in the build as the publisher, as a test signer, and
// the publisher's copy with a byte of its code changed after signing.
std::string Installer(const std::string& kind) {
  if (kind == "unsigned") return ReadFile(testwin::HelperPath());
  if (kind == "other") return ReadFile(testwin::SignedHelperPath());
  std::string bytes = ReadFile(Beside(L"win32_helper_publisher.exe"));
  if (kind == "tampered") bytes[0x400 + 0x80] = static_cast<char>(bytes[0x400 + 0x80] ^ 0x5A);
  return bytes;
}

class UpdateWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / "vesk-update-win32";
    fs::remove_all(home_);
    fs::create_directories(home_);
    initial::SetHomeOverride(home_.string());
    ASSERT_FALSE(initial::initPath());
    _putenv_s("VESK_ENDPOINT_UPDATE", server_.Origin().c_str());
    // The helper carries version 1.0.0.0.
    config::SetRunningVersion("0.9.0");
  }
  void TearDown() override {
    config::SetRunningVersion("");
    _putenv_s("VESK_ENDPOINT_UPDATE", "");
    initial::SetHomeOverride("");
    std::error_code ec;
    for (int i = 0; i < 100 && fs::exists(home_, ec); ++i) {
      fs::remove_all(home_, ec);  // a started installer may still hold its file
      if (fs::exists(home_, ec)) Sleep(100);
    }
  }

  fs::path home_;
  Direct direct_;
  native::Replacement<proxy::SystemProxy> replaced_{direct_};
  Recording shell_;
  std::mutex mu_;
  std::vector<RawRequest> seen_;
  LoopbackServer server_{[this](const RawRequest& req) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(req);
    }
    if (req.target.starts_with("/pkg/")) {
      const std::string kind = req.target.substr(5, req.target.find('/', 5) - 5);
      return LoopbackServer::Answer(200, Installer(kind),
                                    "Content-Type: application/octet-stream\r\n");
    }
    return LoopbackServer::Answer(
        200, R"({"version":"99.0.0","readme":"fixes","download":"/pkg/publisher/setup.exe"})",
        "Content-Type: application/json\r\n");
  }};
};

TEST_F(UpdateWin32, CheckStatesWindowsAndReadsTheAnswer) {
  auto info = CheckUpdate(UpdateConfig().endpoint);
  ASSERT_TRUE(info) << info.err.message();
  EXPECT_EQ(info.value["version"], "99.0.0");
  EXPECT_EQ(info.value["isLatest"], "false");
  std::lock_guard lock(mu_);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].method, "POST");
  EXPECT_THAT(seen_[0].headers, HasSubstr("Authorization: " + UpdateConfig().token));
  const auto body = nlohmann::json::parse(seen_[0].body, nullptr, false);
  ASSERT_FALSE(body.is_discarded()) << seen_[0].body;
  EXPECT_EQ(body["osType"], "windows");
  EXPECT_EQ(body["osArch"], "amd64");
}

TEST_F(UpdateWin32, OnlyThePublishersIntactInstallerStarts) {
  const fs::path mark = home_ / "started";
  _putenv_s("VESK_HELPER_MARK", mark.string().c_str());
  struct Case {
    const char* kind;
    const char* running;  // the running version
    const char* refusal;  // in the error, or null when it starts
  } cases[] = {
      {"unsigned", "0.9.0", "not signed"},
      {"other", "0.9.0", "Vesk Test Publisher"},
      {"tampered", "0.9.0", ""},
      // The publisher's own signed setup, but not newer: no rollback.
      {"publisher", "1.0.0", "not newer than the running 1.0.0"},
      {"publisher", "0.9.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " over " + c.running);
    config::SetRunningVersion(c.running);
    const std::string path =
        DownloadSoft(shell_, server_.Origin() + "/pkg/" + c.kind + "/setup.exe");
    ASSERT_EQ(path, (fs::path(config::ConfigFolder()) / "downloads" / "vesk-update.exe").string());
    EXPECT_EQ(ReadFile(path), Installer(c.kind));
    const Error err = InstallSoft(path);
    if (c.refusal) {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.message(), HasSubstr(c.refusal));
    } else {
      EXPECT_FALSE(err) << err.message();
    }
  }
  const std::vector<double> bars = shell_.Bars();
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.back(), 1.0);
  // The started helper writes its mark, with its arguments, after three seconds.
  for (int i = 0; i < 200 && ReadFile(mark).empty(); ++i) Sleep(50);
  EXPECT_EQ(ReadFile(mark), "started /S");
  _putenv_s("VESK_HELPER_MARK", "");
}

}  // namespace
}  // namespace vesk::services
