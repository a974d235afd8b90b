// The update server's answer through the real exchange (a loopback server hands
// over the fuzz input), then the installer name rule on every text it carried.
// The check must end in "no update", or in version and readme with a yes/no
// isLatest; an accepted installer name must be a plain file name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/config/version.h"
#include "backend/services/update/update.h"
#include "fuzz/support/answer_server.h"

namespace {

using namespace vesk;

fuzzing::AnswerServer* g_server;

void CheckName(const std::string& url) {
  Result<std::string> name = services::InstallerFileName(url);
  if (!name) return;
  const std::string& n = name.value;
  if (n.empty() || n == "." || n == ".." || n.front() == '.') std::abort();
  for (unsigned char c : n)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) std::abort();
  if (url.size() < n.size() || url.compare(url.size() - n.size(), n.size(), n) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_server = new fuzzing::AnswerServer();
  ::setenv("VESK_ENDPOINT_UPDATE", g_server->Origin().c_str(), 1);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  ::close(devnull);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto answer = fuzzing::SplitAnswers(input);
  answer.resize(1);
  g_server->Queue({answer[0], answer[0]});

  std::optional<services::UpdateInfo> checked =
      services::CheckUpdate(services::UpdateConfig().endpoint);
  if (checked) {
    if (checked->size() != 3 || !checked->count("version") || !checked->count("readme"))
      std::abort();
    const std::string& latest = checked->at("isLatest");
    if (latest != "true" && latest != "false") std::abort();
    const std::string order = config::CompareVersion(checked->at("version"), "3.0.0");
    if (order != "less" && order != "large" && order != "equal") std::abort();
  }
  std::optional<services::UpdateInfo> info = services::GetUpdateInfo();
  if (info)
    for (const auto& [key, value] : *info) CheckName(value);
  CheckName(std::string(input));
  return 0;
}
