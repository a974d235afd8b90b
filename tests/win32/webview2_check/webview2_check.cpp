// The check a person runs on Windows, where the real WebView2 runtime is: it
// starts vesk-translator.exe from its own folder with a throw-away profile and
// confirms, step by step, that the window finds the runtime, shows the page, that
// the page's first call (GetSettings) arrives over chrome.webview, and that the
// answer reaches the page (the page then sizes the window from the document with
// Window.SetSize). The tests under Wine use a double built from the same
// interface header, so only this run confirms the header against the runtime.
// Exit status 0 when every step passed (docs/windows.md).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "backend/common/wide_win32.h"
#include "backend/pkg/tray/tray_win32.h"
#include "backend/shell/webview2_runtime.h"

namespace {

namespace fs = std::filesystem;
using vesk::win32::Utf8;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Until(const std::function<bool()>& done, DWORD ms) {
  for (DWORD waited = 0;; waited += 100) {
    if (done()) return true;
    if (waited >= ms) return false;
    Sleep(100);
  }
}

HWND ShownWindow(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (owner != s->pid || wcscmp(name, L"VeskTranslatorWindow") != 0 || !IsWindowVisible(w))
          return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

int failures = 0;

bool Step(const char* what, bool ok, const std::string& detail = "") {
  std::printf("%s  %s%s%s\n", ok ? "PASS" : "FAIL", what, detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
  failures += ok ? 0 : 1;
  return ok;
}

}  // namespace

int main() {
  SetConsoleOutputCP(CP_UTF8);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path folder = fs::path(self).parent_path();
  const fs::path program = folder / "vesk-translator.exe";

  auto runtime = vesk::shell::FindWebView2Runtime();
  if (!Step("WebView2 runtime found", runtime.has_value(),
            runtime ? Utf8(runtime->library) : "none: install the Evergreen runtime"))
    return 1;
  if (!Step("program beside this check", fs::exists(program), program.string())) return 1;

  // A profile of its own: the user's configuration stays as it is.
  const fs::path home =
      fs::temp_directory_path() / ("vesk-webview2-check-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(home);
  SetEnvironmentVariableW(L"USERPROFILE", home.wstring().c_str());
  SetEnvironmentVariableW(L"VESK_TRACE_BRIDGE", L"1");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const fs::path out = home / "stdout.txt";
  HANDLE log = CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = log;
  si.hStdError = log;
  std::wstring command = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi);
  CloseHandle(log);
  if (!Step("program started", started)) return 1;
  CloseHandle(pi.hThread);

  auto logged = [&](const char* text) { return Read(out).find(text) != std::string::npos; };
  HWND window = nullptr;
  Step("window shown with the page",
       Until([&] { return (window = ShownWindow(pi.dwProcessId)); }, 60000));
  Step("the page called GetSettings over chrome.webview",
       Until([&] { return logged("bridge answered: GetSettings ok"); }, 30000));
  Step("the answer reached the page (it sized the window from the document)",
       Until([&] { return logged("bridge answered: Window.SetSize ok"); }, 30000));

  if (window) PostMessageW(window, WM_COMMAND, vesk::tray::NotifyTray::kQuit, 0);
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &status);
  else
    TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  Step("quit from the tray's command ended the program", status == 0,
       "status " + std::to_string(status));
  const std::string saved = Read(home / "VeskTranslator" / "configV3.json");
  Step("the window's state was saved", saved.find("windowProperty") != std::string::npos);

  std::printf("\nProgram output (%s):\n%s\n", out.string().c_str(), Read(out).c_str());
  if (failures == 0) {
    std::error_code ec;
    fs::remove_all(home, ec);
    std::puts("All steps passed.");
    return 0;
  }
  std::printf("%d step(s) failed; the profile is kept in %s\n", failures, home.string().c_str());
  return 1;
}
