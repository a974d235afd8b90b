#pragma once
// Finding a WebView2 runtime to host the page: a WebView2Loader.dll beside the
// program, else the installed Evergreen runtime as the public loader finds it.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "backend/shell/webview2.h"

namespace vesk::shell {

// The registry key the Evergreen runtime's updater keeps per machine (HKLM) and per
// user (HKCU), in the 32-bit view; its value "EBWebView" is the runtime's folder.
inline constexpr wchar_t kWebView2ClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Shown when there is none (the program then ends with status 1).
inline constexpr char kWebView2MissingTitle[] = "Vesk翻译";
inline constexpr char kWebView2MissingText[] =
    "未找到 WebView2 运行时，Vesk翻译无法打开窗口。\n\n"
    "请从 https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装"
    "“常青版(Evergreen)”WebView2 运行时，然后重新启动 Vesk翻译。";

// Shown when the runtime is there but could not make the view, after the retries.
inline constexpr char kWebView2FailedText[] =
    "WebView2 运行时未能启动，Vesk翻译无法打开窗口。\n\n"
    "请重新启动 Vesk翻译；如果仍然如此，请从 "
    "https://developer.microsoft.com/microsoft-edge/webview2/ 重新安装"
    "“常青版(Evergreen)”WebView2 运行时。";

struct WebView2Runtime {
  // The DLL that creates the environment, for the log.
  std::wstring library;
  // Starts creating an environment whose profile lives in userDataFolder; the
  // handler is called on this thread's message loop.
  std::function<HRESULT(const std::wstring& userDataFolder,
                        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>
      createEnvironment;
};

// The runtime to use, or none. The DLL stays loaded for the life of the process.
std::optional<WebView2Runtime> FindWebView2Runtime();

}  // namespace vesk::shell
