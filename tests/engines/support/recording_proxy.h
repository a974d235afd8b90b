#pragma once
// A loopback HTTP forward proxy that records what passes through it, and a fixed
// system-proxy setting for the proxied client.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/native.h"
#include "backend/pkg/proxy/proxy.h"

namespace vesk::test {

class RecordingProxy {
 public:
  struct Passed {
    std::string method;
    std::string target;  // absolute address, as a client sends it to a proxy
    std::string body;
    httplib::Headers headers;
  };

  RecordingProxy();
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int Port() const { return port_; }
  std::string Address() const;  // "http://127.0.0.1:<port>"
  std::vector<Passed> Requests() const;
  std::size_t Count() const;

 private:
  void Forward(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Passed> passed_;
};

// A system proxy reader with a fixed answer, installed for the life of the object.
class FixedSystemProxy final : public proxy::SystemProxy {
 public:
  // In place of the system's proxy reader while it lives.
  explicit FixedSystemProxy(Result<proxy::Setting> answer);
  Result<proxy::Setting> Read() override;
  void Set(Result<proxy::Setting> answer);
  int Reads() const;

 private:
  mutable std::mutex mu_;
  Result<proxy::Setting> answer_;
  int reads_ = 0;
  native::Replacement<proxy::SystemProxy> replaced_{*this};
};

}  // namespace vesk::test
