#pragma once
// The update service: the check, the start-up notice, the installer download with
// progress events and the verified installer start.
#include <map>
#include <optional>
#include <string>

namespace vesk::services {

// Asks the update server; shows the notice box (through the shell) when newer.
void CheckUpdate();
// The server's answer as texts; none on failure.
std::optional<std::map<std::string, std::string>> GetUpdateInfo();
// Downloads into the configuration folder, emitting "downloadBar"; the saved path or "".
std::string DownloadSoft(const std::string& url);
// Starts the downloaded installer without waiting.
void InstallSoft(const std::string& path);

}  // namespace vesk::services
