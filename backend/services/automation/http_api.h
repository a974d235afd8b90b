#pragma once
// The local HTTP API: other programs on this machine translate through it and
// drive the window (show, selection, screenshot). It listens on the loopback
// addresses only and refuses what a web page could send unasked (see
// docs/automation.md for the endpoints and the refusals).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/services/automation/command.h"

namespace vesk::automation {

// A body larger than this is refused with 413.
inline constexpr std::size_t kMaxBody = 1024 * 1024;

struct HttpApiOptions {
  // 0 picks a free port (tests); the settings' 0 means off and never gets here.
  int port = 0;
  // Origin header values that may call (exactly as a browser sends them).
  std::vector<std::string> origins;
  // What GET / says.
  std::string version;
  // Carries out show, selection and screenshot in the running program.
  std::function<void(const Command&)> run;
};

class HttpApi {
 public:
  virtual ~HttpApi() = default;
  // The port it listens on (the chosen one when options.port was 0).
  virtual int Port() const = 0;
};

// Listens on 127.0.0.1 and, where the machine has it, ::1. Fails when the port
// cannot be had on 127.0.0.1. Dropping the result stops it and waits for its threads.
Result<std::unique_ptr<HttpApi>> StartHttpApi(HttpApiOptions options);

}  // namespace vesk::automation
