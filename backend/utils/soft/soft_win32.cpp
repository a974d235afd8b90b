// The application behind a window: the process that owns it, its main module's
// base name and the file description in its executable's version information.
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <cwchar>
#include <vector>

#include "backend/common/log.h"
#include "backend/common/wide_win32.h"
#include "backend/utils/soft/soft.h"

namespace vesk::soft {
namespace {

// The mask the process is opened with, full access as of Windows XP. Protected
// processes and those of other users refuse it, and then have no name.
constexpr DWORD kAllAccess = 0x1F0FFF;
constexpr DWORD kNameUnits = 260;
constexpr DWORD kPathUnits = 32768;

std::wstring UpTo(const wchar_t* units, std::size_t max) {
  std::size_t n = 0;
  while (n < max && units[n] != L'\0') ++n;
  return std::wstring(units, n);
}

// The FileDescription string of the file's version information, in the first
// language it lists (with the usual neutral and English tables as fallback).
std::string FileDescription(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};

  std::vector<std::pair<WORD, WORD>> tables;
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* listed = nullptr;
  UINT bytes = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&listed),
                     &bytes) &&
      listed) {
    for (UINT i = 0; i < bytes / sizeof(Translation); ++i)
      tables.emplace_back(listed[i].language, listed[i].codePage);
  }
  tables.emplace_back(0x0409, 0x04B0);
  tables.emplace_back(0x0409, 0x04E4);
  tables.emplace_back(0x0000, 0x04B0);

  for (const auto& [language, codePage] : tables) {
    wchar_t key[64];
    std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription",
                  static_cast<unsigned>(language), static_cast<unsigned>(codePage));
    wchar_t* value = nullptr;
    UINT units = 0;
    if (VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &units) && value &&
        units > 0) {
      std::wstring text = UpTo(value, units);
      while (!text.empty() && text.back() == L' ') text.pop_back();
      if (!text.empty()) return win32::Utf8(text);
    }
  }
  return {};
}

class Win32Source final : public Source {
 public:
  AppName Describe(std::uint64_t window) override {
    AppName app;
    HWND hwnd = window ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window))
                       : GetForegroundWindow();
    DWORD pid = 0;
    if (GetWindowThreadProcessId(hwnd, &pid) == 0) {
      log::Line("错误:", win32::ErrorText(GetLastError()));
      pid = 0;
    }
    app.own = pid != 0 && pid == GetCurrentProcessId();

    HANDLE process = OpenProcess(kAllAccess, FALSE, pid);
    wchar_t name[kNameUnits] = {};
    if (!process || GetModuleBaseNameW(process, nullptr, name, kNameUnits) == 0) {
      log::Line("err:", win32::ErrorText(GetLastError()));
      if (process) CloseHandle(process);
      return app;
    }
    app.name = win32::Utf8(UpTo(name, kNameUnits));

    std::vector<wchar_t> path(kPathUnits);
    const DWORD n = GetModuleFileNameExW(process, nullptr, path.data(), kPathUnits);
    CloseHandle(process);
    if (n > 0) app.displayName = FileDescription(std::wstring(path.data(), n));
    if (app.displayName.empty()) app.displayName = app.name;
    return app;
  }
};

}  // namespace

std::unique_ptr<Source> NewNative() { return std::make_unique<Win32Source>(); }

}  // namespace vesk::soft
