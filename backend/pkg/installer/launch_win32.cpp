// Starting a checked installer: a new process that shares only our standard
// output and error, never waited for.
#include <windows.h>
// After windows.h: it needs its types.
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "backend/common/wide_win32.h"
#include "backend/pkg/installer/installer.h"

namespace vesk::installer {
namespace {

// Not in every SDK's headers.
constexpr DWORD kElevationRequired = 740;

// An installer whose manifest asks for administrator rights cannot be created
// directly; the shell asks the user for consent and starts it elevated.
Error ShellStart(const std::string& path, const std::wstring& file, const std::wstring& args) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  if (!args.empty()) info.lpParameters = args.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return Error(path + ": " + win32::ErrorText(GetLastError()));
  return {};
}

}  // namespace

Error StartDetached(const std::string& path, const std::string& arguments) {
  const std::wstring file = win32::Wide(path);
  const std::wstring args = win32::Wide(arguments);
  std::wstring commandLine = L"\"" + file + L"\"";
  if (!args.empty()) commandLine += L" " + args;

  // Only the standard output and error are handed down, not every inheritable
  // handle the process happens to hold.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::vector<HANDLE> inherit;
  for (HANDLE h : {out, err}) {
    if (!h || h == INVALID_HANDLE_VALUE) continue;
    if (std::find(inherit.begin(), inherit.end(), h) != inherit.end()) continue;
    if (SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) inherit.push_back(h);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = 0;
  std::vector<unsigned char> attributes;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                    inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nullptr;
        startup.StartupInfo.hStdOutput = out;
        startup.StartupInfo.hStdError = err;
      } else {
        DeleteProcThreadAttributeList(list);
      }
    }
  }

  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr,
                                      startup.lpAttributeList ? TRUE : FALSE, flags, nullptr,
                                      nullptr, &startup.StartupInfo, &process);
  const DWORD code = started ? ERROR_SUCCESS : GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }
  if (code == kElevationRequired) return ShellStart(path, file, args);
  return Error(path + ": " + win32::ErrorText(code));
}

}  // namespace vesk::installer
