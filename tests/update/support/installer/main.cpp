// Stands in for an installer: records that it ran and with how many arguments,
// then stays until the test lets it go, so a caller that waited would hang.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char**) {
  const char* marker = std::getenv("VESK_FAKE_INSTALLER_MARKER");
  if (!marker) return 2;
  const std::string base(marker);
  std::ofstream(base + ".tmp") << "arguments " << (argc - 1) << "\n";
  std::filesystem::rename(base + ".tmp", base);
  for (int i = 0; i < 600 && !std::filesystem::exists(base + ".release"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(base + ".done") << "done\n";
  return 0;
}
