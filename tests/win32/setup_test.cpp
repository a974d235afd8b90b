// The signed setup program (packaging/windows/, built once per build the way a
// release builds it) under Wine, in a prefix of its own: a silent per-user
// installation with its Start-menu entry and uninstall entry, the installed
// program at work, an installation over a running program, the uninstaller, and
// the update service starting only an intact setup program.
#include <winsock2.h>  // before windows.h, for the loopback servers
// After winsock2.h.
#include <windows.h>
// shlobj.h after windows.h: it needs its types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <propkey.h>
#include <shlobj.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "backend/common/native.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/installer/installer.h"
#include "backend/pkg/instance/instance.h"
#include "backend/pkg/proxy/proxy.h"
#include "backend/services/automation/command.h"
#include "backend/services/update/update.h"
#include "backend/shell/app_id.h"
#include "ocr/support/cases.h"
#include "win32/support/loopback_server.h"
#include "win32/support/program.h"
#include "win32/support/win32_support.h"

namespace vesk::testwin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vesk::test::LoopbackServer;
using vesk::test::RawRequest;

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VeskTranslator";
constexpr wchar_t kSchemeKey[] = L"Software\\Classes\\vesk-translator";
// Installations and uninstallations take seconds under Wine; this is only the
// point where a hung one is given up.
constexpr DWORD kSetupLimitMs = 180000;

fs::path SetupProgram() { return Beside(L"vesk-setup-test.exe"); }
fs::path BuildDefaultDocument() { return Beside(L"..\\assets\\default.json"); }

fs::path ShellFolder(int csidl) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}
fs::path InstallFolder() {
  return ShellFolder(CSIDL_LOCAL_APPDATA) / "Programs" / "VeskTranslator";
}
fs::path Shortcut() { return ShellFolder(CSIDL_PROGRAMS) / L"Vesk翻译.lnk"; }

struct Link {
  fs::path target, icon;
  std::string appId;  // the taskbar identity, PKEY_AppUserModel_ID
};

// A shell link read through the shell's own link object.
Link ReadLink(const fs::path& link) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Link read;
  IShellLinkW* shell = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shell)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t path[MAX_PATH] = {};
      wchar_t icon[MAX_PATH] = {};
      int index = 0;
      if (SUCCEEDED(file->Load(link.wstring().c_str(), STGM_READ)) &&
          SUCCEEDED(shell->GetPath(path, MAX_PATH, nullptr, 0))) {
        read.target = path;
        if (SUCCEEDED(shell->GetIconLocation(icon, MAX_PATH, &index))) read.icon = icon;
        IPropertyStore* store = nullptr;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(
                shell->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
          if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
            read.appId = win32::Utf8(value.pwszVal);
          PropVariantClear(&value);
          store->Release();
        }
      }
      file->Release();
    }
    shell->Release();
  }
  CoUninitialize();
  return read;
}
fs::path ShortcutTarget(const fs::path& link) { return ReadLink(link).target; }

// Whether this system's shell links keep an Application User Model ID: one written
// into a link the way the setup program writes it is read back (Wine 8's are not).
bool LinksKeepAppId(const fs::path& folder) {
  const fs::path link = folder / "probe.lnk";
  const std::wstring id = L"Vesk.Probe";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shell = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shell)))) {
    shell->SetPath(L"C:\\windows\\notepad.exe");
    IPropertyStore* store = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
      PROPVARIANT value;
      PropVariantInit(&value);
      value.vt = VT_LPWSTR;
      value.pwszVal = const_cast<wchar_t*>(id.c_str());
      store->SetValue(PKEY_AppUserModel_ID, value);
      store->Commit();
      store->Release();
    }
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      file->Save(link.wstring().c_str(), TRUE);
      file->Release();
    }
    shell->Release();
  }
  CoUninitialize();
  return ReadLink(link).appId == win32::Utf8(id);
}

// Whether the system loads the file as an icon of that size.
bool LoadsAsIcon(const fs::path& file, int size) {
  HANDLE icon =
      LoadImageW(nullptr, file.wstring().c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE);
  if (!icon) return false;
  DestroyIcon(static_cast<HICON>(icon));
  return true;
}

// A text value of the uninstall entry; nullopt when the entry or value is missing.
std::optional<std::wstring> UninstallValue(const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// A text value under the link scheme's key; nullopt when missing.
std::optional<std::wstring> SchemeValue(const std::wstring& sub, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  const std::wstring key = kSchemeKey + sub;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// Runs a command line and waits for it; its exit status, or STILL_ACTIVE.
DWORD RunAndWait(std::wstring command) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return GetLastError();
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(pi.hProcess, kSetupLimitMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return status;
}

DWORD InstallSilently() { return RunAndWait(L"\"" + SetupProgram().wstring() + L"\" /S"); }

bool WaitFor(const std::function<bool()>& done) {
  for (DWORD waited = 0; waited < kSetupLimitMs; waited += 100) {
    if (done()) return true;
    Sleep(100);
  }
  return done();
}

std::string Version() {
  const auto doc = nlohmann::json::parse(ReadFile(BuildDefaultDocument()), nullptr, false);
  return doc.is_discarded() ? "" : doc["meta"]["version"].get<std::string>();
}

class Direct final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

class Silent final : public Shell {
 public:
  void Emit(const std::string&, const nlohmann::json&) override {}
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string&, const std::string&) override { return false; }
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }
};

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / "vesk-setup-win32";
    RemoveAll(root_);
    fs::create_directories(root_ / "home");
    ASSERT_FALSE(fs::exists(InstallFolder())) << "left over from an earlier test";
    env_ = {{"USERPROFILE", (root_ / "home").string()}, {"VESK_ENDPOINT_GOOGLE", google_.Origin()}};
  }

  void TearDown() override {
    initial::SetHomeOverride("");
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey);
    std::error_code ec;
    fs::remove(Shortcut(), ec);
    RemoveAll(InstallFolder());
    RemoveAll(root_);
  }

  // Wine lets go of a finished program's files a moment after it ends.
  static void RemoveAll(const fs::path& dir) {
    std::error_code ec;
    for (int i = 0; i < 100 && (fs::remove_all(dir, ec), fs::exists(dir, ec)); ++i) Sleep(50);
  }

  fs::path ConfigFile() const { return root_ / "home" / "VeskTranslator" / "configV3.json"; }

  // The installed program's command-line translation, with its output.
  Finished Translate(const fs::path& program) {
    Program p(root_, L"--translate hello --engines google", env_, "", program);
    EXPECT_TRUE(p.started()) << GetLastError();
    return p.Wait();
  }

  fs::path root_;
  std::map<std::string, std::string> env_;
  Direct direct_;
  LoopbackServer google_{[](const RawRequest& req) {
    if (req.target.find("q=hello") == std::string::npos) return LoopbackServer::Answer(400, "");
    return LoopbackServer::Answer(200, R"({"sentences":[{"trans":"你好"},{"src":"hello"}]})");
  }};
};

TEST_F(Setup, SilentInstallPutsTheProgramWhereTheStartMenuEntryPoints) {
  const std::string publisher = services::UpdateConfig().publisher;
  auto setupSigner = installer::TrustedSigner(SetupProgram().string());
  ASSERT_TRUE(setupSigner) << setupSigner.err.message();
  EXPECT_EQ(setupSigner.value, publisher);

  ASSERT_EQ(InstallSilently(), 0u);

  const Link link = ReadLink(Shortcut());
  const fs::path program = link.target;
  ASSERT_FALSE(program.empty()) << Shortcut();
  EXPECT_TRUE(fs::equivalent(program, InstallFolder() / "vesk-translator.exe")) << program;
  EXPECT_EQ(ReadFile(program.parent_path() / "assets" / "default.json"),
            ReadFile(BuildDefaultDocument()));
  auto programSigner = installer::TrustedSigner(program.string());
  ASSERT_TRUE(programSigner) << programSigner.err.message();
  EXPECT_EQ(programSigner.value, publisher);

  // The uninstall entry of the current user.
  const std::wstring folder = InstallFolder().wstring();
  EXPECT_EQ(UninstallValue(L"DisplayName"), L"Vesk翻译");
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), win32::Wide(Version()));
  EXPECT_EQ(UninstallValue(L"Publisher"), win32::Wide(publisher));
  const fs::path icon = InstallFolder() / "vesk-translator.ico";
  EXPECT_EQ(UninstallValue(L"DisplayIcon"), icon.wstring());
  EXPECT_EQ(link.icon, icon);
  // The running program's taskbar identity, so a pinned link and its window are one button
  // (checked where links keep it: on Windows).
  if (LinksKeepAppId(root_)) {
    EXPECT_EQ(link.appId, win32::Utf8(shell::kAppUserModelId));
  } else {
    std::puts("note: this system's links keep no application user model ID; not checked");
  }
  for (int size : {16, 32, 48, 256}) EXPECT_TRUE(LoadsAsIcon(icon, size)) << size;
  EXPECT_EQ(UninstallValue(L"UninstallString"), L"\"" + folder + L"\\uninstall.exe\"");
  EXPECT_TRUE(fs::exists(InstallFolder() / "uninstall.exe"));
  auto uninstallerSigner = installer::TrustedSigner((InstallFolder() / "uninstall.exe").string());
  ASSERT_TRUE(uninstallerSigner) << uninstallerSigner.err.message();
  EXPECT_EQ(uninstallerSigner.value, publisher);

  const Finished f = Translate(program);
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_THAT(f.out, HasSubstr("google\t你好")) << f.err;
  EXPECT_TRUE(fs::exists(ConfigFile()));

  // The recogniser and its language packs came with it: --ocr reads English and
  // Chinese from the packs beside the program.
  auto moduleSigner = installer::TrustedSigner((InstallFolder() / "vesk-ocr.dll").string());
  ASSERT_TRUE(moduleSigner) << moduleSigner.err.message();
  EXPECT_EQ(moduleSigner.value, publisher);
  for (const auto& c : {test::kRecognitionCases[0], test::kRecognitionCases[2]}) {
    Program p(root_,
              L"--ocr Z:" + win32::Wide(VESK_SOURCE_DIR_LITERAL "/tests/ocr/fixtures/") +
                  win32::Wide(c.fixture),
              env_, "", program);
    const Finished read = p.Wait();
    EXPECT_EQ(read.status, 0u) << read.err;
    std::string text = read.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_LE(test::EditDistance(text, c.want), test::Allowed(c.want)) << text;
  }
}

// The program, started with its standard input on a pipe that the test holds,
// keeps running (its file mapped) until the input is written and closed.
class WaitingProgram {
 public:
  WaitingProgram(const fs::path& program, const fs::path& dir,
                 const std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : env)
      SetEnvironmentVariableW(win32::Wide(k).c_str(), win32::Wide(v).c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    CreatePipe(&read, &input_, &inherit, 0);
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    out_ = dir / "waiting-out.txt";
    HANDLE out = CreateFileW(out_.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring command = L"\"" + program.wstring() + L"\" --translate - --engines google";
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
    CloseHandle(read);
    CloseHandle(out);
    for (const auto& [k, v] : env) SetEnvironmentVariableW(win32::Wide(k).c_str(), nullptr);
  }
  ~WaitingProgram() {
    if (input_) CloseHandle(input_);
    if (!process_) return;
    if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Writes the text, closes the input and waits for the end; status and output.
  Finished Finish(const std::string& text) {
    DWORD written = 0;
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(input_);
    input_ = nullptr;
    Finished f;
    f.status = STILL_ACTIVE;
    if (WaitForSingleObject(process_, 60000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_, &f.status);
    f.out = ReadFile(out_);
    return f;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  fs::path out_;
};

TEST_F(Setup, AnInstallOverTheRunningProgramKeepsTheUsersConfiguration) {
  ASSERT_EQ(InstallSilently(), 0u);
  const fs::path program = InstallFolder() / "vesk-translator.exe";
  ASSERT_EQ(Translate(program).status, 0u);
  // The user's own document, unlike the default one.
  auto doc = nlohmann::json::parse(ReadFile(ConfigFile()), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  doc["common"]["vesk-test"] = "the user's";
  std::ofstream(ConfigFile(), std::ios::binary) << doc.dump();
  const std::string mine = ReadFile(ConfigFile());

  // The update path: the setup program runs while the program it replaces does.
  WaitingProgram running(program, root_, env_);
  ASSERT_TRUE(running.running());
  ASSERT_EQ(InstallSilently(), 0u);
  ASSERT_TRUE(running.running()) << "the program ended before the second installation";
  const Finished old = running.Finish("hello\n");
  EXPECT_EQ(old.status, 0u) << old.out;

  EXPECT_EQ(ReadFile(ConfigFile()), mine);
  EXPECT_EQ(ShortcutTarget(Shortcut()), program);
  auto signer = installer::TrustedSigner(program.string());
  EXPECT_TRUE(signer) << signer.err.message();
  const Finished f = Translate(program);
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_THAT(f.out, HasSubstr("google\t你好"));
  EXPECT_EQ(ReadFile(ConfigFile()), mine);
}

TEST_F(Setup, UninstallRemovesTheProgramAndLeavesTheConfiguration) {
  ASSERT_EQ(InstallSilently(), 0u);
  ASSERT_EQ(Translate(InstallFolder() / "vesk-translator.exe").status, 0u);
  const std::string config = ReadFile(ConfigFile());
  ASSERT_FALSE(config.empty());

  const std::optional<std::wstring> quiet = UninstallValue(L"QuietUninstallString");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, L"\"" + InstallFolder().wstring() + L"\\uninstall.exe\" /S");
  // The uninstaller hands over to a copy of itself outside the folder and ends.
  ASSERT_EQ(RunAndWait(*quiet), 0u);
  EXPECT_TRUE(WaitFor([] {
    return !fs::exists(InstallFolder()) && !UninstallValue(L"DisplayName");
  })) << InstallFolder();
  EXPECT_FALSE(fs::exists(Shortcut()));
  EXPECT_EQ(ReadFile(ConfigFile()), config);
}

TEST_F(Setup, LinksReachTheRunningProgramThroughTheUsersClassesUntilUninstalled) {
  ASSERT_EQ(InstallSilently(), 0u);
  const std::wstring program = (InstallFolder() / "vesk-translator.exe").wstring();
  EXPECT_EQ(SchemeValue(L"", L"URL Protocol"), L"");
  ASSERT_EQ(SchemeValue(L"\\shell\\open\\command", nullptr), L"\"" + program + L"\" \"%1\"");

  // The test holds the program's claim as a running program would: the start the
  // link makes hands its command over to it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto running = instance::Acquire("vesk-translator", "", [&](const std::string& m) {
    {
      std::lock_guard lock(mu);
      got.push_back(m);
    }
    cv.notify_all();
    return instance::Reply{"ok", {}};
  });
  ASSERT_TRUE(running.claim) << running.err.message();
  // What the shell runs for the link: the registered command with the link for
  // "%1" (Wine's shell reads only the machine's classes, so the test does it).
  const std::wstring link = L"vesk-translator://translate?text=%E4%BD%A0%E5%A5%BD%20world";
  std::wstring open = *SchemeValue(L"\\shell\\open\\command", nullptr);
  open.replace(open.find(L"%1"), 2, link);
  EXPECT_EQ(RunAndWait(open), 0u) << "the link's start did not end with 0";
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::milliseconds(kSetupLimitMs), [&] { return !got.empty(); }));
  }
  auto command = automation::Decode(got[0]);
  ASSERT_FALSE(command.err) << got[0];
  EXPECT_EQ(command.value, (automation::Command{"show", "你好 world"}));
  running.claim.reset();

  const std::optional<std::wstring> quiet = UninstallValue(L"QuietUninstallString");
  ASSERT_TRUE(quiet);
  ASSERT_EQ(RunAndWait(*quiet), 0u);
  EXPECT_TRUE(WaitFor([] { return !SchemeValue(L"", L"URL Protocol"); }));
}

TEST_F(Setup, TheUpdateServiceStartsOnlyTheIntactSetupProgram) {
  const std::string intact = ReadFile(SetupProgram());
  std::string tampered = intact;
  // In the middle: the compressed program, well before the signature at the end.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x5A);
  LoopbackServer site([&](const RawRequest& req) {
    return LoopbackServer::Answer(200, req.target.starts_with("/tampered/") ? tampered : intact,
                                  "Content-Type: application/octet-stream\r\n");
  });
  initial::SetHomeOverride((root_ / "home").string());
  ASSERT_FALSE(initial::initPath());
  native::Replacement<proxy::SystemProxy> noSystemProxy(direct_);
  Silent shell;

  const std::string bad =
      services::DownloadSoft(shell, site.Origin() + "/tampered/vesk-setup-1.exe");
  ASSERT_FALSE(bad.empty());
  const Error refused = services::InstallSoft(bad);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused.message(), HasSubstr("vesk-update.exe"));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  EXPECT_FALSE(fs::exists(InstallFolder()));

  const std::string good =
      services::DownloadSoft(shell, site.Origin() + "/intact/vesk-setup-2.exe");
  ASSERT_FALSE(good.empty());
  // Signed by the publisher but no newer than the running program: no rollback.
  config::SetRunningVersion("99.0");
  const Error older = services::InstallSoft(good);
  ASSERT_TRUE(older);
  EXPECT_THAT(older.message(), HasSubstr("not newer than the running 99.0"));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  config::SetRunningVersion("0.1");
  const Error err = services::InstallSoft(good);
  config::SetRunningVersion("");
  EXPECT_FALSE(err) << err.message();

  // Started silently, without waiting for it: the installation appears.
  EXPECT_TRUE(WaitFor([] { return UninstallValue(L"DisplayVersion").has_value(); }));
  EXPECT_EQ(ShortcutTarget(Shortcut()), InstallFolder() / "vesk-translator.exe");
}

}  // namespace
}  // namespace vesk::testwin
