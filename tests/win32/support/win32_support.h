#pragma once
// Shared pieces of the Windows tests: the helper program beside the tests, a
// window of our own in front, and message pumping.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "backend/common/wide_win32.h"

namespace vesk::testwin {

// A file beside this test program.
std::wstring Beside(const std::wstring& name);
inline std::wstring HelperPath() { return Beside(L"win32_helper.exe"); }
inline std::wstring SignedHelperPath() { return Beside(L"win32_helper_signed.exe"); }

// A running helper, ended when this goes away.
class Helper {
 public:
  Helper(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  DWORD pid() const { return pid_; }
  // The helper's visible top-level window, or null.
  HWND Window() const;

 private:
  HANDLE process_;
  DWORD pid_;
};

// Starts "win32_helper MODE EVENT ARGS" and waits until it sets EVENT; null when
// it did not start or did not get ready within timeoutMs.
std::unique_ptr<Helper> StartHelper(const std::wstring& mode, const std::wstring& args = L"",
                                    DWORD timeoutMs = 15000);

// Takes and dispatches this thread's messages for ms milliseconds.
void Pump(DWORD ms);
// Pumps until pred holds or timeoutMs passed; the last value of pred.
bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs);

// System cursor ids (IDC_ARROW, IDC_IBEAM).
inline constexpr WORD kArrow = 32512;
inline constexpr WORD kIBeam = 32513;

// A visible top-level window of this thread with the given system cursor as its
// class cursor, brought to the front.
HWND FrontWindow(WORD cursor);

using vesk::win32::Utf8;

}  // namespace vesk::testwin
