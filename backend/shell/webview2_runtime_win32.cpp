/*
 * Finds a DLL that can create a WebView2 environment and wraps its entry point in a
 * WebView2Runtime. The search tries the loader in the program's folder, then the runtime
 * registered under HKLM, then the one under HKCU; a candidate that is absent, does not load or
 * lacks the entry point gives way to the next. The two kinds of DLL take different arguments,
 * which the stored lambdas hide from the caller.
 */
#include <filesystem>

#include "backend/common/log.h"
#include "backend/common/wide_win32.h"
#include "backend/shell/webview2_runtime.h"

namespace vesk::shell {
namespace {

#if defined(__aarch64__)
constexpr wchar_t kArch[] = L"arm64";
#elif defined(__x86_64__)
constexpr wchar_t kArch[] = L"x64";
#else
constexpr wchar_t kArch[] = L"x86";
#endif

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that does not fit returns the full buffer size, so n == size means it was cut: 260
    // characters grow to 520, then 1040, until it fits.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path().wstring();
}

// The runtime folder ("...\EdgeWebView\Application\<version>") registered under root.
std::wstring RegisteredFolder(HKEY root) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  if (RegGetValueW(root, kWebView2ClientStateKey, L"EBWebView", flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return {};
  // The first call gave the size in bytes, terminator included; 20 bytes make 10 wide characters.
  std::wstring folder(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, kWebView2ClientStateKey, L"EBWebView", flags, nullptr, folder.data(),
                   &bytes) != ERROR_SUCCESS)
    return {};
  // Drops the counted terminator, which would otherwise sit inside the path that FromRuntime joins
  // and cut it short.
  folder.resize(wcsnlen(folder.c_str(), folder.size()));
  return folder;
}

std::optional<WebView2Runtime> FromLoader(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // With this flag the DLL's own dependencies are looked up in its folder instead of the
  // program's.
  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    log::Line("webview2: cannot load", win32::Utf8(path), win32::ErrorText(GetLastError()));
    return std::nullopt;
  }
  auto create = reinterpret_cast<webview2::CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    log::Line("webview2: no environment entry point in", win32::Utf8(path));
    FreeLibrary(dll);
    return std::nullopt;
  }
  // The lambda holds a bare pointer into the DLL, so the module is freed only when the lookup
  // fails.
  return WebView2Runtime{path, [create](const std::wstring& data, auto* handler) {
                           return create(nullptr, data.c_str(), nullptr, handler);
                         }};
}

std::optional<WebView2Runtime> FromRuntime(const std::wstring& folder) {
  const std::wstring path = folder + L"\\EBWebView\\" + kArch + L"\\EmbeddedBrowserWebView.dll";
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    log::Line("webview2: cannot load", win32::Utf8(path), win32::ErrorText(GetLastError()));
    return std::nullopt;
  }
  auto create = reinterpret_cast<webview2::CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) {
    log::Line("webview2: no environment entry point in", win32::Utf8(path));
    FreeLibrary(dll);
    return std::nullopt;
  }
  return WebView2Runtime{path, [create](const std::wstring& data, auto* handler) {
                           return create(true, 0, data.c_str(), nullptr, handler);
                         }};
}

}  // namespace

std::optional<WebView2Runtime> FindWebView2Runtime() {
  // A loader shipped beside the program knows the runtime's policies and channels.
  if (auto loader = FromLoader(ProgramFolder() + L"\\WebView2Loader.dll")) return loader;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::wstring folder = RegisteredFolder(root);
    // An empty folder would turn into a path starting at the root of the current drive.
    if (folder.empty()) continue;
    if (auto runtime = FromRuntime(folder)) return runtime;
  }
  return std::nullopt;
}

}  // namespace vesk::shell
