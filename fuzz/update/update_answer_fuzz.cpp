// The update server's answer through the real exchange (a loopback server hands
// over the fuzz input), then the installer name rule on every text it carried, and
// the input as an installer's manifest. The check must end in a failure with its
// reason, or in a version fit to show (bounded) and readme with a yes/no isLatest;
// an accepted installer name must be a plain file name; a manifest is accepted only
// for a newer version of the very file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/crypto/crypto.h"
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
  const std::string path = url.substr(0, url.find_first_of("?#"));
  if (path.size() < n.size() || path.compare(path.size() - n.size(), n.size(), n) != 0)
    std::abort();
  const std::string saved = services::SavedInstallerName(n);
  if (!saved.starts_with("vesk-update") || saved.find('/') != std::string::npos) std::abort();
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

  Result<services::UpdateInfo> checked = services::CheckUpdate(services::UpdateConfig().endpoint);
  if (checked) {
    const services::UpdateInfo& c = checked.value;
    if (c.size() != 3 || !c.count("version") || !c.count("readme")) std::abort();
    const std::string& latest = c.at("isLatest");
    if (latest != "true" && latest != "false") std::abort();
    if (!services::IsVersionText(c.at("version"))) std::abort();
    if (c.at("readme").size() > services::kMaxReadme + 3) std::abort();
    const std::string order = config::CompareVersion(c.at("version"), "3.0.0");
    if (order != "less" && order != "large" && order != "equal") std::abort();
  } else if (checked.err.message().empty()) {
    std::abort();  // a failed check says why
  }
  Result<services::UpdateInfo> info = services::GetUpdateInfo();
  if (info)
    for (const auto& [key, value] : info.value) CheckName(value);
  CheckName(std::string(input));

  // The input as the manifest of an installer named "setup.deb" with these bytes.
  const std::string digest = crypto::Sha256("installer");
  if (!services::CheckManifest(std::string(input), "setup.deb", digest)) {
    const nlohmann::json m = nlohmann::json::parse(input, nullptr, false);
    if (!m.is_object() || m.value("name", "") != "setup.deb" ||
        m.value("sha256", "") != crypto::Hex(digest) ||
        config::CompareVersion(config::RunningVersion(), m.value("version", "")) != "less")
      std::abort();
  }
  return 0;
}
