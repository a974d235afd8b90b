/*
 * Holds the current settings document as an immutable snapshot behind a shared pointer, along with
 * the configuration file path. Readers copy the pointer and keep their version as long as they
 * need it; a change builds a new document and swaps it in.
 */
#include "backend/config/store.h"

#include <filesystem>
#include <mutex>

#include "backend/config/folder.h"

namespace vesk::config {
namespace {

struct StoreState {
  std::mutex read_mu;   // guards the pointer swap
  // Taken before read_mu where both are held; the opposite order could deadlock.
  std::mutex write_mu;  // serialises writers so no change is lost
  std::shared_ptr<const SettingsForm> current = std::make_shared<const SettingsForm>();
  std::string config_path;
};

StoreState& S() {
  static StoreState s;
  return s;
}

}  // namespace

std::shared_ptr<const SettingsForm> Snapshot() {
  std::lock_guard lock(S().read_mu);
  return S().current;
}

Error Modify(const std::function<Error(SettingsForm&)>& fn) {
  std::lock_guard wlock(S().write_mu);
  auto next = std::make_shared<SettingsForm>(*Snapshot());
  // fn runs without read_mu, so it may take a Snapshot, but calling Modify or Publish from it
  // would lock write_mu twice. The copy is published even when fn returns an error.
  Error err = fn(*next);
  std::lock_guard lock(S().read_mu);
  S().current = std::move(next);
  return err;
}

void Publish(SettingsForm doc) {
  std::lock_guard wlock(S().write_mu);
  auto next = std::make_shared<const SettingsForm>(std::move(doc));
  std::lock_guard lock(S().read_mu);
  S().current = std::move(next);
}

void SetConfigFilePath(const std::string& path) {
  std::lock_guard lock(S().read_mu);
  S().config_path = path;
}

std::string ConfigFilePath() {
  std::lock_guard lock(S().read_mu);
  return S().config_path;
}

std::string ConfigFolder() {
  std::string path = ConfigFilePath();
  return path.empty() ? std::string() : std::filesystem::path(path).parent_path().string();
}

std::string ConfigFileName() { return std::filesystem::path(ConfigFilePath()).filename().string(); }

Service ServiceFor(const std::string& name) {
  auto doc = Snapshot();
  if (doc->transServices) {
    // The pointer goes into doc's own list, so Service receives doc as well and keeps it alive.
    for (const auto& svc : *doc->transServices)
      if (svc.name == name) return Service(doc, &svc);
  }
  return Service();
}

}  // namespace vesk::config
