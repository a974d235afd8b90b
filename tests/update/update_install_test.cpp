// Starting a downloaded installer: only files this process downloaded, only with a
// good detached signature from the publisher's key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/common/state.h"
#include "backend/crypto/crypto.h"
#include "backend/services/update/update.h"
#include "backend/services/update/update_installer.h"
#include "update/support/update_support.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::RecordingShell;
using testing::ScopedEnv;
using testing::StubServer;
using testing::TempHome;
using testing::TestKey;
using testing::WaitFor;
using testing::WriteAll;

// Runs the update code end to end against a local stub server: DownloadSoft fetches a package from
// an address of the form /pkg/kind/file, then OpenInstallPage or InstallSoft is asked to start it.
// The kind in the address decides which manifest and signature the server hands out, so a test
// picks its scenario by URL. The fake installer reports through files: its marker appears once it
// runs, it waits for marker.release, and marker.done shows that it has finished. The fixture owns
// the server, the keys and the list of markers, and releases waiting installers in TearDown.
const std::string& InstallerBytes() {
  static const std::string bytes = ReadAll(VESK_FAKE_INSTALLER);
  return bytes;
}

class InstallTest : public ::testing::Test {
 protected:
  // Pins the running version at 3.0.0, which the versions in Manifest are chosen around: 9.9.9 is
  // newer, 0.0.1 older and 3.0.0 equal. The size check stops a test early if the fake installer
  // could not be read, since an empty file would make the refusals pass for the wrong reason.
  void SetUp() override {
    testing::SetCurrentVersion("3.0.0");
    ASSERT_GT(InstallerBytes().size(), 1000u);

    server_.server().Get(
        R"(/pkg/(\w+)/([\w.]+))", [this](const httplib::Request& req, httplib::Response& res) {
          const std::string kind = req.matches[1];
          const std::string file = req.matches[2];
          // Package, manifest and signature share one base name: setup, setup.manifest and
          // setup.manifest.sig all give setup. Without .manifest, find returns npos and substr
          // keeps the whole name.
          const std::string name = file.substr(0, file.find(".manifest"));
          const std::string& bytes = name == "notes.txt" ? kNotes : InstallerBytes();
          if (file == name) return res.set_content(bytes, "application/octet-stream");
          const std::string manifest = Manifest(kind, name, bytes);
          if (file.ends_with(".manifest")) return res.set_content(manifest, "application/json");
          // The missing kind still serves its manifest, so what the client lacks is the signature
          // alone.
          if (!file.ends_with(".manifest.sig") || kind == "missing") {
            res.status = 404;
            return;
          }
          // otherkey is a sound signature by the wrong key; tampered is the right key over a
          // manifest one space longer than the one served.
          std::string sig = kind == "otherkey"   ? other_.Sign(manifest)
                            : kind == "tampered" ? key_.Sign(manifest + " ")
                                                 : key_.Sign(manifest);
          if (kind == "base64") sig = testing::Base64(sig) + "\n";
          // 65 characters ending in one outside the base64 alphabet.
          if (kind == "garbage") sig = std::string(64, 'g') + "!";
          res.set_content(sig, "application/octet-stream");
        });
  }
  // What the publisher signs: the installer's name, version and digest. The kind
  // picks a manifest that does not fit the file or the running version.
  static std::string Manifest(const std::string& kind, const std::string& name,
                              const std::string& bytes) {
    nlohmann::json m = {{"name", name},
                        {"version", "9.9.9"},
                        {"sha256", crypto::Hex(crypto::Sha256(bytes))}};
    // These manifests are altered before they are signed, so their signatures verify and a refusal
    // has to come from the contents.
    if (kind == "older") m["version"] = "0.0.1";
    if (kind == "same") m["version"] = "3.0.0";
    if (kind == "noversion") m.erase("version");
    if (kind == "othername") m["name"] = "other-" + name;
    if (kind == "otherdigest") m["sha256"] = crypto::Hex(crypto::Sha256(bytes + "x"));
    return m.dump();
  }

  void TearDown() override {
    // Let every installer that did start finish.
    for (const fs::path& m : markers_) WriteAll(m.string() + ".release", "");
    for (const fs::path& m : markers_)
      if (fs::exists(m)) WaitFor([&] { return fs::exists(m.string() + ".done"); });
  }

  // Registers the path before anything is started, so TearDown can release the installer even when
  // a failed ASSERT leaves the test early.
  fs::path Marker(const std::string& name) {
    markers_.push_back(home_.home() / ("marker-" + name));
    return markers_.back();
  }

  static inline const std::string kNotes = "release notes\n";
  TempHome home_;
  StubServer server_;
  RecordingShell shell_;
  TestKey key_, other_;
  // Must stay below key_: members are initialised in declaration order, and this one reads the
  // public key from it.
  ScopedEnv publisherKey_{"VESK_UPDATE_PUBLISHER_KEY", key_.PublicBase64().c_str()};
  std::vector<fs::path> markers_;
};

struct SignatureCase {
  // Serves as URL segment, trace label and marker name, so it has to be unique within the table
  // and match the server's \w+ pattern.
  const char* kind;
  bool starts;
};

// The publisher signs a manifest of name, version and digest: only a newer version,
// of these very bytes under this very name, starts. An older installer the
// publisher once signed cannot be served as the update.
TEST_F(InstallTest, StartsOnlyNewerInstallersWithTheirPublishersSignedManifest) {
  const SignatureCase cases[] = {
      {"valid", true},        {"base64", true},       {"missing", false},
      {"otherkey", false},    {"tampered", false},    {"garbage", false},
      {"older", false},       {"same", false},        {"noversion", false},
      {"othername", false},   {"otherdigest", false},
  };
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path marker = Marker(c.kind);
    ScopedEnv markerEnv("VESK_FAKE_INSTALLER_MARKER", marker.c_str());
    const std::string path =
        DownloadSoft(shell_, server_.Url(std::string("/pkg/") + c.kind + "/setup"));
    // The local name is vesk-update although the URL ends in setup, so all cases download to this
    // one path. Installers started by earlier cases are still waiting at that point, as their
    // release comes in TearDown.
    ASSERT_EQ(path, (home_.ConfigFolder() / "downloads" / "vesk-update").string());

    Error err = OpenInstallPage(path);
    EXPECT_EQ(err.ok(), c.starts) << err.message();
    if (c.starts) {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
      EXPECT_EQ(ReadAll(marker), "arguments 0\n");
      // It runs beside us: OpenInstallPage returned while the installer still waits.
      EXPECT_FALSE(fs::exists(marker.string() + ".done"));
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      // Absence cannot be waited for, so a wrongly started installer gets 200 ms to show itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

TEST_F(InstallTest, InstallSoftRunsTheInstallerWithoutWaitingForIt) {
  const fs::path marker = Marker("bound");
  ScopedEnv markerEnv("VESK_FAKE_INSTALLER_MARKER", marker.c_str());
  const std::string path = DownloadSoft(shell_, server_.Url("/pkg/valid/setup"));
  ASSERT_FALSE(path.empty());
  // A refusal is the caller's error, not a silent nothing.
  const Error refused = InstallSoft("/bin/sh");
  // An Error converts to true when it holds a failure, the reverse of ok().
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.message().find("not an installer downloaded by this program"),
            std::string::npos);
  EXPECT_FALSE(InstallSoft(path));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
  EXPECT_FALSE(fs::exists(marker.string() + ".done"));
  WriteAll(marker.string() + ".release", "");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(marker.string() + ".done"); }));
}

TEST_F(InstallTest, TheProgramStartedIsTheFileChecked) {
  const fs::path marker = Marker("checked");
  ScopedEnv markerEnv("VESK_FAKE_INSTALLER_MARKER", marker.c_str());
  const std::string path = DownloadSoft(shell_, server_.Url("/pkg/valid/setup"));
  ASSERT_FALSE(path.empty());
  // Right after the check another program takes the installer's name.
  const fs::path swapped = home_.home() / "swapped-ran";
  // The rename puts a script under the checked name while the checked file itself lives on for
  // whoever holds it open. The marker then proves the genuine installer ran, and swapped-ran would
  // betray the script.
  SetCheckedHookForTesting([&](const std::string& checked) {
    const fs::path other = checked + ".other";
    WriteAll(other, "#!/bin/sh\ntouch '" + swapped.string() + "'\n");
    fs::permissions(other, fs::perms::owner_all);
    fs::rename(other, checked);
  });
  const Error err = OpenInstallPage(path);
  // Cleared before the assertions, because the hook captures a local by reference and a failing
  // ASSERT would return with it still installed.
  SetCheckedHookForTesting(nullptr);
  EXPECT_FALSE(err) << err.message();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(swapped));
}

TEST_F(InstallTest, PemPublisherKeyIsAccepted) {
  ScopedEnv pem("VESK_UPDATE_PUBLISHER_KEY", key_.PublicPem().c_str());
  const fs::path marker = Marker("pem");
  ScopedEnv markerEnv("VESK_FAKE_INSTALLER_MARKER", marker.c_str());
  const std::string path = DownloadSoft(shell_, server_.Url("/pkg/valid/setup"));
  EXPECT_TRUE(OpenInstallPage(path).ok());
  EXPECT_TRUE(WaitFor([&] { return fs::exists(marker); }));
}

TEST_F(InstallTest, RefusesFilesThisProcessDidNotDownloadOrThatChanged) {
  const fs::path marker = Marker("refused");
  ScopedEnv markerEnv("VESK_FAKE_INSTALLER_MARKER", marker.c_str());
  const std::string path = DownloadSoft(shell_, server_.Url("/pkg/valid/setup"));
  ASSERT_FALSE(path.empty());

  // The same bytes under another name, and outside the folder.
  const fs::path copy = home_.ConfigFolder() / "downloads" / "copy";
  const fs::path outside = home_.home() / "setup";
  fs::copy_file(path, copy);
  fs::copy_file(path, outside);
  // Both copies are made executable, so a missing execute bit cannot be the reason for the
  // refusal.
  fs::permissions(copy, fs::perms::owner_all);
  fs::permissions(outside, fs::perms::owner_all);
  EXPECT_FALSE(OpenInstallPage(copy.string()).ok());
  EXPECT_FALSE(OpenInstallPage(outside.string()).ok());
  EXPECT_FALSE(OpenInstallPage("").ok());

  // A link in the folder's place pointing at the downloaded file's bytes elsewhere.
  fs::remove(path);
  fs::create_symlink(outside, path);
  EXPECT_FALSE(OpenInstallPage(path).ok());
  // The link has to go first, or the write below would follow it and change the outside file.
  fs::remove(path);

  // The downloaded file rewritten after the download.
  std::string bytes = InstallerBytes();
  // Flips one bit in the middle, keeping the size the same.
  bytes[bytes.size() / 2] ^= 1;
  WriteAll(path, bytes);
  EXPECT_FALSE(OpenInstallPage(path).ok());

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(InstallTest, NothingStartsWithoutAPublisherKey) {
  ScopedEnv none("VESK_UPDATE_PUBLISHER_KEY", nullptr);
  // Without the environment variable a built-in key may still apply, and then the premise of this
  // test does not hold.
  if (!UpdateConfig().publisherKey.empty()) GTEST_SKIP() << "this build carries a publisher key";
  const fs::path marker = Marker("nokey");
  ScopedEnv markerEnv("VESK_FAKE_INSTALLER_MARKER", marker.c_str());
  const std::string path = DownloadSoft(shell_, server_.Url("/pkg/valid/setup"));
  // The download itself succeeds without a key; the refusal belongs to the start.
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(OpenInstallPage(path).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(InstallTest, OtherSignedFilesGoToTheDesktopsDefaultHandler) {
  // A private desktop: one handler for plain text that records what it was given.
  const fs::path data = home_.home() / "xdg-data";
  const fs::path conf = home_.home() / "xdg-config";
  fs::create_directories(data / "applications");
  fs::create_directories(conf);
  const fs::path opened = home_.home() / "opened";
  const fs::path opener = home_.home() / "opener.sh";
  // The script writes to a .tmp file and renames it, so the wait below never sees a half-written
  // result.
  WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + opened.string() + ".tmp\" && mv \"" +
                       opened.string() + ".tmp\" \"" + opened.string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  WriteAll(data / "applications" / "vesk-test-opener.desktop",
           "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
               " %f\nMimeType=text/plain;\nNoDisplay=true\n");
  WriteAll(conf / "mimeapps.list", "[Default Applications]\ntext/plain=vesk-test-opener.desktop\n");
  ScopedEnv xdgData("XDG_DATA_HOME", data.c_str());
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", conf.c_str());

  const std::string path = DownloadSoft(shell_, server_.Url("/pkg/valid/notes.txt"));
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(OpenInstallPage(path).ok());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(opened); }));
  EXPECT_EQ(ReadAll(opened), path + "\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a document is not made executable";
}

}  // namespace
}  // namespace vesk::services
