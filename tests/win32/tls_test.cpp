// TLS through WinHTTP: an HTTPS stub on the Linux side serves a certificate for
// "localhost" from a throw-away root. Where the system does not know the root,
// WinHTTP's verification must refuse it, in a test and in vesk-translator.exe;
// where it does (tls_trusted_test: a fresh Wine prefix that took the root from the
// host's bundle, see tests/win32/support/trusted-wine.sh), both must get through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend/common/native.h"
#include "backend/net/http.h"
#include "backend/pkg/proxy/proxy.h"
#include "win32/support/program.h"
#include "win32/support/win32_support.h"

namespace vesk::testwin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Direct final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

// The program started afresh, translating through Google at the stub.
Finished TranslateAtTheStub(const std::string& port, const char* folder) {
  const fs::path dir = fs::temp_directory_path() / folder;
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  Finished f;
  {
    Program p(dir, L"--translate hello --engines google",
              {{"USERPROFILE", (dir / "home").string()},
               {"VESK_ENDPOINT_GOOGLE", "https://localhost:" + port}});
    if (!p.started())
      ADD_FAILURE() << "vesk-translator.exe did not start";
    else
      f = p.Wait();
  }
  // Wine lets go of a finished program's output files a moment after it ends.
  std::error_code ec;
  for (int i = 0; i < 100 && (fs::remove_all(dir, ec), fs::exists(dir, ec)); ++i) Sleep(50);
  return f;
}

TEST(TlsWin32, AServerWithoutATrustedCertificateIsRefused) {
  const fs::path tls(Beside(L"tls"));
  const std::string port = ReadFile(tls / "port");
  ASSERT_FALSE(port.empty()) << "the HTTPS stub is not running (CTest fixture win32_tls)";
  // Windows reports the unknown root as 12175; Wine 8 fails the handshake with 12157.
  const auto refused = ::testing::AnyOf(HasSubstr("not trusted"), HasSubstr("12157"));

  Direct direct;
  native::Replacement<proxy::SystemProxy> noSystemProxy(direct);
  net::Request r;
  r.url = "https://localhost:" + port + "/unknown-root";
  r.timeoutMs = 20000;
  Result<net::Response> got = net::Send(r);
  ASSERT_FALSE(got) << got.value.body;
  EXPECT_THAT(got.err.message(), refused);

  // The program: the engine's line carries the refusal, and no engine answered.
  const Finished f = TranslateAtTheStub(port, "vesk-tls-win32");
  EXPECT_EQ(f.status, 1u) << f.out << f.err;
  ASSERT_THAT(f.out, ::testing::StartsWith("google\t")) << f.err;
  EXPECT_THAT(f.out, refused);
}

TEST(TlsWin32, AServerWithATrustedRootIsReached) {
  const char* trusted = std::getenv("VESK_TLS_ROOT_TRUSTED");
  if (!trusted || std::string(trusted) != "1")
    GTEST_SKIP() << "runs as tls_trusted_test, in a prefix that trusts the test root";
  const fs::path tls(Beside(L"tls"));
  const std::string port = ReadFile(tls / "port");
  ASSERT_FALSE(port.empty()) << "the HTTPS stub is not running (CTest fixture win32_tls)";

  Direct direct;
  native::Replacement<proxy::SystemProxy> noSystemProxy(direct);
  net::Request r;
  r.url = "https://localhost:" + port + "/trusted";
  r.timeoutMs = 20000;
  Result<net::Response> got = net::Send(r);
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_EQ(got.value.status, 200);
  EXPECT_THAT(got.value.body, HasSubstr("/trusted"));

  const Finished f = TranslateAtTheStub(port, "vesk-tls-trusted-win32");
  EXPECT_EQ(f.status, 0u) << f.out << f.err;
  EXPECT_THAT(f.out, ::testing::StartsWith("google\t安全:/")) << f.err;
}

}  // namespace
}  // namespace vesk::testwin
