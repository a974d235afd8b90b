/*
 * Starts and ends the helper process, finds its window, and pumps messages for tests that own
 * windows. StartHelper passes the helper a uniquely named event and returns once that event is
 * set, so callers get a helper that has reported itself ready. Waiting on window state goes
 * through PumpUntil, which keeps this thread's messages moving while a condition is polled.
 */
#include "win32/support/win32_support.h"

#include <string>

namespace vesk::testwin {

std::wstring Beside(const std::wstring& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  // Keeps the separator: for "C:\t\a.exe" the last one is at 4, so 5 characters remain, "C:\t\".
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return dir + name;
}

Helper::~Helper() {
  TerminateProcess(process_, 0);
  WaitForSingleObject(process_, 5000);
  CloseHandle(process_);
}

HWND Helper::Window() const {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid_, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == s->pid && IsWindowVisible(hwnd)) {
          s->found = hwnd;
          // FALSE stops the enumeration at the first visible window of the process.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::unique_ptr<Helper> StartHelper(const std::wstring& mode, const std::wstring& args,
                                    DWORD timeoutMs) {
  static int serial = 0;
  // Process id plus serial keeps the name distinct between test programs running side by side and
  // between calls in one of them.
  const std::wstring event = L"Local\\vesk-helper-" + std::to_wstring(GetCurrentProcessId()) +
                             L"-" + std::to_wstring(++serial);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  if (!ready) return nullptr;
  std::wstring command = L"\"" + HelperPath() + L"\" " + mode + L" " + event;
  if (!args.empty()) command += L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    CloseHandle(ready);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  // From here the Helper owns the process handle, so the early return below also terminates the
  // process.
  auto helper = std::make_unique<Helper>(pi.hProcess, pi.dwProcessId);
  // The process is waited on too, so a helper that dies early ends the wait at once instead of
  // using up timeoutMs.
  HANDLE waits[2] = {ready, pi.hProcess};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
  CloseHandle(ready);
  if (woke != WAIT_OBJECT_0) return nullptr;
  return helper;
}

void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Tested after the queue is drained and before the deadline, so a timeout of 0 still pumps
    // once and checks once.
    if (pred()) return true;
    if (GetTickCount64() >= end) return false;
    // Wakes at the latest after 10 ms, because pred may change without a message reaching this
    // thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

HWND FrontWindow(WORD cursor) {
  // The cursor belongs to the window class, so each cursor id gets its own class. A second call
  // with the same id fails to register and uses the existing class.
  const std::wstring cls = L"VeskTestWindow" + std::to_wstring(cursor);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(cursor));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, cls.c_str(), L"Vesk test window",
                              WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!hwnd) return nullptr;
  SetForegroundWindow(hwnd);
  // Gives the window up to 5 seconds to reach the front; it is returned even if it does not.
  PumpUntil([&] { return GetForegroundWindow() == hwnd; }, 5000);
  return hwnd;
}

}  // namespace vesk::testwin
