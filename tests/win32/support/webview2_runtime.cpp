/*
 * Points the registry's WebView2 runtime value at the double's folder for the life of an object,
 * clearing the value under both roots before and after.
 */
#include "win32/support/webview2_runtime.h"

#include "backend/shell/webview2_runtime.h"
#include "win32/support/win32_support.h"

namespace vesk::testwin {

std::wstring DoubleRuntimeFolder() { return Beside(L"webview2-double\\100.0.0.0"); }

RegisteredRuntime::RegisteredRuntime(HKEY root) : root_(root) {
  ForgetRuntimes();
  HKEY key = nullptr;
  // Writing and deleting both ask for the 32-bit registry view, so ForgetRuntimes finds what was
  // written here.
  if (RegCreateKeyExW(root, shell::kWebView2ClientStateKey, 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring folder = DoubleRuntimeFolder();
  // The size is in bytes and includes the terminating null, as REG_SZ requires.
  ok_ = RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
}

RegisteredRuntime::~RegisteredRuntime() { ForgetRuntimes(); }

void ForgetRuntimes() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, shell::kWebView2ClientStateKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                      &key) != ERROR_SUCCESS)
      continue;
    RegDeleteValueW(key, L"EBWebView");
    RegCloseKey(key);
  }
}

}  // namespace vesk::testwin
