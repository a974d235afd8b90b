#pragma once
// Errors are values: a failed operation returns an Error holding the text the
// user may see. A default-constructed Error means success.
#include <optional>
#include <string>
#include <utility>

namespace vesk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  bool failed_ = false;
};

// A value or an error. The value is meaningful only when err is success.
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
