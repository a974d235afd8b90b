// The installer check and start under the real wintrust: an unsigned program, a
// signed one, and the signed one with a byte changed after signing.
#include "backend/pkg/installer/installer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "win32/support/win32_support.h"

namespace {

using vesk::testwin::Utf8;

// The throw-away certificate the build signs the helper with.
constexpr char kTestSigner[] = "Vesk Test Publisher";

std::wstring TempFile(const std::wstring& name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + L"vesk-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

std::string Read(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A copy of the signed helper with one byte of its code changed after signing.
std::wstring TamperedCopy() {
  std::string bytes = Read(vesk::testwin::SignedHelperPath());
  // Inside the first section (the code), well before the signature at the end.
  const std::size_t at = 0x400 + 0x80;
  if (bytes.size() <= at) return {};
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  const std::wstring path = TempFile(L"tampered.exe");
  Write(path, bytes);
  return path;
}

TEST(Win32Installer, OnlyAnIntactSignatureOfThePublisherPasses) {
  const std::string unsigned_ = Utf8(vesk::testwin::HelperPath());
  const std::string signed_ = Utf8(vesk::testwin::SignedHelperPath());
  const std::wstring tamperedPath = TamperedCopy();
  ASSERT_FALSE(tamperedPath.empty());
  const std::string tampered = Utf8(tamperedPath);

  auto none = vesk::installer::TrustedSigner(unsigned_);
  ASSERT_FALSE(none);
  EXPECT_NE(none.err.message().find("not signed"), std::string::npos) << none.err.message();

  auto changed = vesk::installer::TrustedSigner(tampered);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.err.message().find("does not match"), std::string::npos)
      << changed.err.message();
  EXPECT_TRUE(vesk::installer::CheckPublisher(tampered, kTestSigner));

  // This Wine trusts a self-signed leaf, so the signer's name can be read here;
  // Windows refuses it for want of a trusted root.
  auto signer = vesk::installer::TrustedSigner(signed_);
  ASSERT_TRUE(signer) << signer.err.message();
  EXPECT_EQ(signer.value, kTestSigner);
  EXPECT_FALSE(vesk::installer::CheckPublisher(signed_, kTestSigner));
  vesk::Error other = vesk::installer::CheckPublisher(signed_, "Vesk Software");
  ASSERT_TRUE(other);
  EXPECT_NE(other.message().find("\"Vesk Test Publisher\", not by \"Vesk Software\""),
            std::string::npos)
      << other.message();
  EXPECT_TRUE(vesk::installer::CheckPublisher(signed_, ""));

  // Through a handle held open by the caller, the same bytes give the same answers.
  for (const auto& [path, ok] :
       {std::pair{vesk::testwin::SignedHelperPath(), true}, std::pair{tamperedPath, false}}) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vesk::installer::CheckPublisher(Utf8(path), kTestSigner, h).ok(), ok) << Utf8(path);
    CloseHandle(h);
  }
  DeleteFileW(tamperedPath.c_str());
}

TEST(Win32Installer, StartDetachedDoesNotWaitForTheProgram) {
  const std::wstring mark = TempFile(L"started.txt");
  DeleteFileW(mark.c_str());
  // The helper, started with no arguments, writes the mark after a pause of seconds.
  SetEnvironmentVariableW(L"VESK_HELPER_MARK", mark.c_str());
  vesk::Error err = vesk::installer::StartDetached(Utf8(vesk::testwin::HelperPath()));
  SetEnvironmentVariableW(L"VESK_HELPER_MARK", nullptr);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(GetFileAttributesW(mark.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the start waited for the program";
  ASSERT_TRUE(vesk::testwin::PumpUntil(
      [&] {
        return GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES &&
               Read(mark) == "started";
      },
      60000));
  DeleteFileW(mark.c_str());

  vesk::Error missing = vesk::installer::StartDetached(Utf8(TempFile(L"no-such-installer.exe")));
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.message().find("no-such-installer.exe"), std::string::npos);
}

}  // namespace
