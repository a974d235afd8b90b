// A second program for the Windows tests: it holds a selected text in an edit box
// and answers Ctrl+C like any application, owns the clipboard without answering,
// or, started with no arguments or as an installer (/S), leaves a mark that it ran.
//
//   win32_helper select EVENT TEXT   edit box in front holding TEXT, all selected
//   win32_helper freeze EVENT        promises a text on the clipboard, never renders it
//   win32_helper [/S]                writes "started" and its arguments to
//                                    %VESK_HELPER_MARK% after a pause
// EVENT names an event the helper sets once it is ready.
#include <windows.h>
// After windows.h: it needs its types.
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

constexpr UINT_PTR kCheckTimer = 1;
constexpr UINT_PTR kLifeTimer = 2;
constexpr UINT kLifeMs = 60000;

HWND g_top = nullptr;
HWND g_edit = nullptr;
HANDLE g_ready = nullptr;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kLifeTimer) {
        PostQuitMessage(0);
      } else if (wp == kCheckTimer && g_ready) {
        // Ready once the box holds the keyboard focus in the window in front.
        if (GetForegroundWindow() == g_top && GetFocus() == g_edit) {
          SetEvent(g_ready);
          KillTimer(hwnd, kCheckTimer);
        } else {
          SetForegroundWindow(g_top);
          SetFocus(g_edit);
        }
      }
      return 0;
    case WM_RENDERFORMAT:
    case WM_RENDERALLFORMATS:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND MakeTop(const wchar_t* title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeskWin32Helper";
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 200,
                         420, 160, nullptr, nullptr, wc.hInstance, nullptr);
}

int Loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

int Select(const wchar_t* text) {
  g_top = MakeTop(L"Vesk helper: selection");
  g_edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                           10, 10, 380, 28, g_top, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!g_top || !g_edit) return 3;
  SetForegroundWindow(g_top);
  SetFocus(g_edit);
  SendMessageW(g_edit, EM_SETSEL, 0, -1);
  SetTimer(g_top, kCheckTimer, 20, nullptr);
  SetTimer(g_top, kLifeTimer, kLifeMs, nullptr);
  return Loop();
}

int Freeze() {
  HWND owner = MakeTop(L"Vesk helper: frozen owner");
  if (!owner || !OpenClipboard(owner)) return 3;
  EmptyClipboard();
  // Delayed rendering: the text is produced only when somebody asks for it.
  SetClipboardData(CF_UNICODETEXT, nullptr);
  CloseClipboard();
  SetEvent(g_ready);
  // Never answers WM_RENDERFORMAT: no messages are taken from now on.
  Sleep(kLifeMs);
  return 0;
}

// The mark holds "started" and the arguments, so a test sees how it was started.
int Mark(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"VESK_HELPER_MARK", path, MAX_PATH)) return 2;
  Sleep(3000);
  HANDLE f =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  std::string text = "started";
  for (int i = 1; i < argc; ++i) {
    char arg[256];
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg, sizeof arg, nullptr, nullptr);
    if (n > 0) text += std::string(" ") + arg;
  }
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // The update service starts installers with the silent switch.
  if (argc < 2 || std::wstring(argv[1]) == L"/S") return Mark(argc, argv);
  const std::wstring mode = argv[1];
  if (argc >= 3) g_ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (!g_ready) return 2;
  if (mode == L"select" && argc >= 4) return Select(argv[3]);
  if (mode == L"freeze") return Freeze();
  return 2;
}
