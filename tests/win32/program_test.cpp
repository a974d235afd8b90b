// vesk-translator.exe itself under Wine, started as a user or a script would: the
// command-line translation against loopback stubs with its output redirected to
// files, its exit codes and the first start (the window: window_test.cpp).
#include "win32/support/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "win32/support/loopback_server.h"
#include "win32/support/win32_support.h"

namespace vesk::testwin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vesk::test::LoopbackServer;
using vesk::test::RawRequest;

// Splits program output into lines without their CR and sorts them, so the checks do not depend on
// the order in which the engines' results are printed. Empty output gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs the program with a fresh home directory and every engine endpoint set to a local stub:
// Google's answers, all the others refuse with status 500.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name is fixed, so whatever an earlier run left behind is removed first;
    // otherwise the first-start test could find a configuration file.
    root_ = fs::temp_directory_path() / "vesk-program-win32";
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // USERPROFILE moves the program's configuration under the test's directory, where ConfigFile()
    // looks for it.
    env_ = {
        {"USERPROFILE", (root_ / "home").string()},  {"VESK_ENDPOINT_GOOGLE", google_.Origin()},
        {"VESK_ENDPOINT_DEEPL_WEB", down_.Origin()}, {"VESK_ENDPOINT_DEEPL_FREE", down_.Origin()},
        {"VESK_ENDPOINT_DEEPL_PRO", down_.Origin()}, {"VESK_ENDPOINT_BING_AUTH", down_.Origin()},
        {"VESK_ENDPOINT_BING_API", down_.Origin()}};
  }
  // Wine lets go of a finished program's output files a moment after it ends.
  void TearDown() override {
    std::error_code ec;
    // The comma expression removes first and then checks whether anything is left. It tries up to
    // 100 times, 50 ms apart, so about five seconds at most. The error_code overloads keep a file
    // still in use from throwing.
    for (int i = 0; i < 100 && (fs::remove_all(root_, ec), fs::exists(root_, ec)); ++i) Sleep(50);
    EXPECT_FALSE(fs::exists(root_, ec)) << root_;
  }

  Finished Run(const std::wstring& args, const std::string& input = "") {
    // Wait makes this a blocking call. The start is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    Program p(root_, args, env_, input);
    EXPECT_TRUE(p.started()) << GetLastError();
    return p.Wait();
  }
  fs::path ConfigFile() const { return root_ / "home" / "VeskTranslator" / "configV3.json"; }

  fs::path root_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> googleSaw_;
  std::mutex mu_;
  // Declared after mu_ and googleSaw_, which the handler uses, so the server is destroyed before
  // them.
  LoopbackServer google_{[this](const RawRequest& req) {
    std::lock_guard lock(mu_);
    googleSaw_.push_back(req.target);
    // A text of "fail" selects the refusal, so one stub serves both the success and the failure
    // cases.
    if (req.target.find("q=fail") != std::string::npos) return LoopbackServer::Answer(500, "down");
    return LoopbackServer::Answer(200, R"({"sentences":[{"trans":"第一行\n第二行"},{"src":"x"}]})");
  }};
  LoopbackServer down_{[](const RawRequest&) { return LoopbackServer::Answer(500, "down"); }};
};

// The file carries what Explorer, the task bar and the loader read: the icon at
// the sizes the shell asks for, the version written into the documents, and the
// manifest.
TEST(ProgramFile, CarriesItsIconVersionAndManifest) {
  const std::wstring exe = Beside(L"..\\vesk-translator.exe");
  // Loaded as data only: resources can be looked up, but none of the program's code runs.
  HMODULE file = LoadLibraryExW(exe.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(file) << GetLastError();
  EXPECT_TRUE(FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
  for (int size : {16, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(file, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    EXPECT_TRUE(icon) << size;
    ICONINFO info{};
    BITMAP bitmap{};
    if (icon && GetIconInfo(icon, &info)) {
      // A monochrome icon has no colour bitmap, so the mask supplies the width. GetIconInfo hands
      // out copies of both bitmaps, which the caller must delete.
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size);
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
    }
    if (icon) DestroyIcon(icon);
  }
  // Stays empty if the resource is absent, and the checks below then fail. The size is passed
  // explicitly because resource data has no terminating zero.
  std::string manifest;
  if (HRSRC r = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
    manifest.assign(static_cast<const char*>(LockResource(LoadResource(file, r))),
                    SizeofResource(file, r));
  EXPECT_THAT(manifest, HasSubstr("<activeCodePage"));
  EXPECT_THAT(manifest, HasSubstr("PerMonitorV2"));
  EXPECT_THAT(manifest, HasSubstr("Microsoft.Windows.Common-Controls"));
  FreeLibrary(file);

  const auto doc = nlohmann::json::parse(
      ReadFile(fs::path(exe).parent_path() / "assets" / "default.json"), nullptr, false);
  const std::string version = doc["meta"].value("version", "");
  ASSERT_FALSE(version.empty());
  DWORD ignored = 0;
  // The size is 0 when the file has no version resource, which leaves the vector empty for the
  // check below.
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  // VerQueryValueW returns pointers into info, so nothing is freed separately and info must
  // outlive them.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  char numbers[64];
  // Each 32-bit half packs two numbers: major and minor in the first, the third number in the high
  // word of the second. The fourth is not compared.
  std::snprintf(numbers, sizeof numbers, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
  // Only the leading digits and dots count here: "1.2.3-beta" would be compared as "1.2.3". The
  // ProductVersion string below must match the whole version, suffix included.
  EXPECT_EQ(numbers, version.substr(0, version.find_first_not_of("0123456789.")));
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\080404b0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &n));
  EXPECT_EQ(Utf8(text), version);
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\080404b0\\ProductName",
                             reinterpret_cast<void**>(&text), &n));
  EXPECT_EQ(Utf8(text), "Vesk翻译");
}

TEST_F(ProgramTest, TranslateFromTheCommandLineWithItsExitCodes) {
  // First start: no configuration file yet; the active engines of the default.
  Finished first = Run(L"--translate \"hello 世界\"");
  // One engine that succeeds is enough for status 0, although the other two are refused.
  EXPECT_EQ(first.status, 0u) << first.err;
  const std::vector<std::string> lines = Lines(first.out);
  ASSERT_EQ(lines.size(), 3u) << first.out << first.err;
  EXPECT_THAT(lines[0], ::testing::StartsWith("bing\t"));
  EXPECT_THAT(lines[1], ::testing::StartsWith("deepl\t"));
  // The line break inside the translation is printed as a backslash and an n, so each engine keeps
  // to one line.
  EXPECT_EQ(lines[2], "google\t第一行\\n第二行");
  ASSERT_TRUE(fs::exists(ConfigFile()));
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(googleSaw_.size(), 1u);
    // The argument arrives whole, in UTF-8, whatever the system's code page.
    EXPECT_THAT(googleSaw_[0], HasSubstr("q=hello+%E4%B8%96%E7%95%8C"));
  }
  const std::string document = ReadFile(ConfigFile());

  // Status 1 means that the only engine asked failed, and 2 that there was no text or an unknown
  // option. An unknown engine beside a working one gets an error line but leaves the status at 0.
  struct Case {
    const wchar_t* args;
    std::string input;
    DWORD status;
    std::vector<std::string> lines;  // sorted; each printed line starts with its entry
    const char* err;                 // in standard error
  } cases[] = {
      {L"--translate - --engines google,nosuch",
       "from stdin\r\n",
       0,
       {"google\t第一行\\n第二行", "nosuch\terror：unknown engine"},
       ""},
      {L"--translate fail --engines google", "", 1, {"google\t500"}, ""},
      {L"--translate \"\"", "", 2, {}, "nothing to translate"},
      {L"--bogus", "", 2, {}, "-translate string"},
  };
  for (const Case& c : cases) {
    Finished f = Run(c.args, c.input);
    EXPECT_EQ(f.status, c.status) << win32::Utf8(c.args) << "\n" << f.err;
    const std::vector<std::string> got = Lines(f.out);
    ASSERT_EQ(got.size(), c.lines.size()) << win32::Utf8(c.args) << "\n" << f.out;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_THAT(got[i], ::testing::StartsWith(c.lines[i])) << win32::Utf8(c.args);
    // An empty err matches any output, so those cases put no demand on standard error.
    EXPECT_THAT(f.err, HasSubstr(c.err)) << win32::Utf8(c.args);
  }
  std::lock_guard lock(mu_);
  // One request from the first start, then one each from the "from stdin" and "fail" cases; the
  // two cases with status 2 send none. The second request also shows that the input's final CRLF
  // was dropped.
  ASSERT_EQ(googleSaw_.size(), 3u);
  EXPECT_THAT(googleSaw_[1], ::testing::EndsWith("&q=from+stdin"));
  EXPECT_EQ(ReadFile(ConfigFile()), document);  // never rewritten by the command line
}

}  // namespace
}  // namespace vesk::testwin
