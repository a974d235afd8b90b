#pragma once
// Helpers for the update tests: a loopback HTTP server, a recording shell, a private
// home folder, and Ed25519 keys for signing test installers.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/shell.h"

namespace vesk::testing {

// An HTTP server on 127.0.0.1 and a free port, serving until destroyed.
class StubServer {
 public:
  StubServer();
  ~StubServer();
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string Origin() const;
  std::string Url(const std::string& path) const { return Origin() + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// An HTTPS server on 127.0.0.1 with a fresh self-signed certificate nobody trusts.
class TlsStubServer {
 public:
  explicit TlsStubServer(const std::filesystem::path& folder);
  ~TlsStubServer();
  httplib::SSLServer& server() { return *server_; }
  std::string Url(const std::string& path) const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

struct RecordedEvent {
  std::string name;
  nlohmann::json args;
  std::thread::id thread;
};

struct RecordedDialog {
  std::string title, message;
};

// Records events and dialogs; the emit delay imitates a slow page.
class RecordingShell : public Shell {
 public:
  void Emit(const std::string& name, const nlohmann::json& args) override;
  void ShowWindow() override {}
  std::pair<int, int> WindowSize() override { return {300, 620}; }
  std::pair<int, int> WindowPosition() override { return {0, 0}; }
  bool Dialog(const std::string& title, const std::string& message) override;
  std::string SelectFolder(const std::string&, const std::string&) override { return ""; }

  void SetEmitDelay(std::chrono::milliseconds d) { emitDelay_ = d; }
  std::vector<RecordedEvent> Events();
  // The arguments of every "downloadBar" event, in order.
  std::vector<double> Bars();
  std::vector<RecordedDialog> Dialogs();
  void Clear();

 private:
  std::mutex mu_;
  std::vector<RecordedEvent> events_;
  std::vector<RecordedDialog> dialogs_;
  std::chrono::milliseconds emitDelay_{0};
};

// A fresh home folder with its configuration folder, removed afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path ConfigFolder() const;
  // Names in the configuration folder, sorted.
  std::vector<std::string> Listing() const;

 private:
  std::filesystem::path home_;
};

// Stands in the running version (and meta.version of the process-wide document).
void SetCurrentVersion(const std::string& version);

// Sets or (value null) clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// An Ed25519 key pair made for the test.
class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  // Base64 of the 32 raw public-key bytes.
  std::string PublicBase64() const;
  std::string PublicPem() const;
  // The 64-byte detached signature of data.
  std::string Sign(const std::string& data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Base64(const std::string& bytes);
std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& bytes);
// Polls until pred holds or the time is up; the last result of pred.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vesk::testing
