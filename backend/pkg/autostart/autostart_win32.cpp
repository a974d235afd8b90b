// Start at login on Windows: a value under the current user's Run key.
#include <windows.h>

#include <memory>
#include <string>

#include "backend/common/wide_win32.h"
#include "backend/pkg/autostart/autostart.h"

namespace vesk::autostart {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"VeskTranslator";

class RunKeyAutostart final : public Autostart {
 public:
  bool Enabled() override {
    DWORD type = 0, size = 0;
    // With no data buffer the call only reports whether a string value exists and its size; the
    // command is not read, so one naming another path still counts as enabled.
    LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ | RRF_NOEXPAND,
                             &type, nullptr, &size);
    // The size is in bytes and includes the terminator, so 2 bytes means no text and counts as
    // off.
    return r == ERROR_SUCCESS && size > sizeof(wchar_t);
  }

  Error Set(bool on, const std::string& program) override {
    if (!on) {
      LSTATUS r = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
      // A value that is already absent counts as removed, so switching off twice succeeds.
      if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return Error();
      return Error("RegDeleteKeyValue: " + win32::ErrorText(static_cast<DWORD>(r)));
    }
    if (program.empty()) return Error("the program file is unknown");
    // Quoted: the path may hold spaces. A login start may stay in the tray (the
    // settings' "startHidden").
    std::wstring command = L"\"" + win32::Wide(program) + L"\" --hidden";
    // The size is in bytes with the terminator: C:\a.exe gives a 19-character command, stored as
    // 40 bytes.
    LSTATUS r = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue, REG_SZ, command.c_str(),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (r != ERROR_SUCCESS)
      return Error("RegSetKeyValue: " + win32::ErrorText(static_cast<DWORD>(r)));
    return Error();
  }

  std::string ProgramFile() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return "";
      // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a
      // full length; otherwise the buffer doubles, 260 to 520, and the call repeats.
      if (n < path.size()) {
        path.resize(n);
        return win32::Utf8(path);
      }
      path.resize(path.size() * 2);
    }
  }
};

}  // namespace

std::unique_ptr<Autostart> NewNative() { return std::make_unique<RunKeyAutostart>(); }

}  // namespace vesk::autostart
