#pragma once
// Errors are values: a failed operation returns an Error holding the text the
// user may see, and a kind that callers branch on (never the text). A
// default-constructed Error means success.
#include <optional>
#include <string>
#include <utility>

namespace vesk {

class Error {
 public:
  enum class Kind {
    kNone,      // success
    kOther,     // failed; nothing more specific to act on
    kNotFound,  // no such file or folder
    kAccess,    // permission denied
    kNotAFile,  // a folder, a device or a pipe where a regular file was expected
    kTooLarge,  // refused for its size
    // A request to a service that did not answer:
    kTimeout,   // no answer in time
    kStalled,   // the connection moved no byte for too long
    kAborted,   // ended by the program (a newer text, a stop)
    kNetwork,   // the service could not be reached (name, connection, TLS)
    kProxy,     // the proxy could not be reached; about() names it
    // ...or answered with a status other than 200 (status() holds it)
    kStatus,
    // A language the engine does not know; the task's own code says which.
    kUnsupportedTarget,
    kUnsupportedSource,
  };

  Error() = default;
  explicit Error(std::string message) : Error(Kind::kOther, std::move(message)) {}
  Error(Kind kind, std::string message)
      : message_(std::move(message)), kind_(kind == Kind::kNone ? Kind::kOther : kind) {}
  // A request's failure: the HTTP status when an answer came (else 0), and what
  // the failure is about when that is not the service (the proxy's address).
  Error(Kind kind, std::string message, long status, std::string about = {})
      : Error(kind, std::move(message)) {
    status_ = status;
    about_ = std::move(about);
  }

  explicit operator bool() const { return kind_ != Kind::kNone; }
  bool ok() const { return kind_ == Kind::kNone; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  long status() const { return status_; }
  const std::string& about() const { return about_; }

 private:
  std::string message_;
  std::string about_;
  long status_ = 0;
  Kind kind_ = Kind::kNone;
};

// A value or an error: the one shape for both. The value is meaningful when err is
// success, and where a function says so also beside an error (a partly read
// document). Structured bindings give {value, err}.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  explicit operator bool() const { return err.ok(); }
};

}  // namespace vesk
