#pragma once
// The WebView2 double as the installed runtime of the test prefix: the registry
// value the runtime's updater writes, pointing at the double's folder beside the
// tests.
#include <windows.h>

#include <string>

namespace vesk::testwin {

// The double's runtime folder ("...\webview2-double\100.0.0.0").
std::wstring DoubleRuntimeFolder();

// Registers the double under root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) for
// the life of this object; the registrations of both roots are removed first.
class RegisteredRuntime {
 public:
  explicit RegisteredRuntime(HKEY root);
  ~RegisteredRuntime();
  RegisteredRuntime(const RegisteredRuntime&) = delete;
  RegisteredRuntime& operator=(const RegisteredRuntime&) = delete;
  bool ok() const { return ok_; }

 private:
  HKEY root_;
  bool ok_ = false;
};

// Removes any runtime registration from the prefix (per machine and per user).
void ForgetRuntimes();

}  // namespace vesk::testwin
