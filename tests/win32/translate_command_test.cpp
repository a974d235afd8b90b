// The command-line translation mode on Windows: the configuration step under a
// private profile, the Google engine over WinHTTP against a loopback stub.
#include "backend/services/translate_command/translate_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/common/native.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/proxy/proxy.h"
#include "win32/support/loopback_server.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;
using vesk::test::LoopbackServer;
using vesk::test::RawRequest;

// Replaces the system proxy with a fixed empty setting, so the machine's own setting cannot
// redirect the request meant for the stub.
class Direct final : public proxy::SystemProxy {
 public:
  Result<proxy::Setting> Read() override { return proxy::Setting{"", false}; }
};

// Flushes pending writes and goes back to the start, since the command leaves the position at the
// end of what it printed.
std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  return text;
}

TEST(TranslateCommandWin32, FirstStartAnswersOneLinePerEngine) {
  // Translates just the expected query; a request without "q=hello" gets "{}" and so fails the
  // check on the printed text.
  LoopbackServer google([](const RawRequest& req) {
    return LoopbackServer::Answer(200,
                                  req.target.find("q=hello") != std::string::npos
                                      ? R"({"sentences":[{"trans":"你好\n世界"},{"src":"hello"}]})"
                                      : "{}");
  });
  // The port is known once the server is constructed, and the variable has to be set before the
  // command runs.
  _putenv_s("VESK_ENDPOINT_GOOGLE", google.Origin().c_str());
  const fs::path root = fs::temp_directory_path() / "vesk-translate-win32";
  // Clears what an interrupted earlier run may have left, so this really is a first start.
  fs::remove_all(root);
  fs::create_directories(root / "bin" / "assets");
  fs::create_directories(root / "home");
  // Wine maps drive Z: to the host's root directory, which makes the source tree reachable from
  // here.
  fs::copy_file(fs::path("Z:" VESK_SOURCE_DIR_LITERAL) / "assets" / "default.json",
                root / "bin" / "assets" / "default.json");
  initial::SetProgramPath((root / "bin" / "vesk-translator.exe").string());
  initial::SetHomeOverride((root / "home").string());
  state::SetRunMode("build");
  Direct direct;
  native::Replacement<proxy::SystemProxy> noSystemProxy(direct);

  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Asks for one known and one unknown engine: the run still returns 0, and the unknown one gets
  // an error line of its own.
  const int status = RunTranslateCommand({"hello", "google,nosuch"}, in, out, err);
  const std::string printed = Contents(out);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  initial::SetHomeOverride("");
  config::Publish({});

  EXPECT_EQ(status, 0);
  // The JSON escape \n in the stub's answer decodes to a real line break; it must be printed as
  // backslash and n, or the engine's answer would take two lines.
  EXPECT_NE(printed.find("google\t你好\\n世界\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("nosuch\terror：unknown engine\n"), std::string::npos) << printed;
  EXPECT_EQ(google.Count(), 1);
  EXPECT_TRUE(fs::exists(initial::GetPaths().configFilePath));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk::services
