/*
 * Launches a program with its standard streams redirected to files in the caller's folder and
 * reads those files back. The constructor writes the input file, merges the environment and
 * creates the process; Wait then collects exit status and output. Files instead of pipes mean
 * nobody has to drain the output while the program runs. The destructor ends a process that is
 * still running, so a timed-out test leaves none behind.
 */
#include "win32/support/program.h"

#include <fstream>
#include <sstream>

#include "win32/support/win32_support.h"

namespace vesk::testwin {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Program::Program(const fs::path& dir, const std::wstring& args,
                 const std::map<std::string, std::string>& env, const std::string& input,
                 const fs::path& exe) {
  const fs::path in = dir / "stdin.txt";
  // The temporary stream closes at the end of this statement, so the input is on file before the
  // handle for the child is opened.
  std::ofstream(in, std::ios::binary) << input;
  out_ = dir / "stdout.txt";
  err_ = dir / "stderr.txt";
  // TRUE makes the handles inheritable; together with the TRUE passed to CreateProcessW this lets
  // the child use them.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&](const fs::path& p, bool write) {
    return CreateFileW(p.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = open(in, false);
  si.hStdOutput = open(out_, true);
  si.hStdError = open(err_, true);

  std::map<std::wstring, std::wstring> vars;
  if (wchar_t* mine = GetEnvironmentStringsW()) {
    for (const wchar_t* v = mine; *v; v += wcslen(v) + 1) {
      const std::wstring line(v);
      // The search starts at 1 because Windows keeps entries whose name begins with "=":
      // "=C:=C:\dir" splits into "=C:" and "C:\dir".
      const std::size_t eq = line.find(L'=', 1);
      if (eq != std::wstring::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    FreeEnvironmentStringsW(mine);
  }
  for (const auto& [k, v] : env) vars[win32::Wide(k)] = win32::Wide(v);
  std::wstring block;
  // Builds the layout CreateProcessW expects: "A=1\0B=2\0" and one more null to end the block.
  for (const auto& [k, v] : vars) block += k + L"=" + v + L'\0';
  block += L'\0';

  const std::wstring program = exe.empty() ? Beside(L"..\\vesk-translator.exe") : exe.wstring();
  std::wstring command = L"\"" + program + L"\" " + args;
  PROCESS_INFORMATION pi{};
  started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
  // The child holds its own inherited copies; ours are closed whether or not the start succeeded.
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) CloseHandle(h);
  if (started_) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
}

Program::~Program() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
  // TerminateProcess returns before the process is gone, so its end is waited for, up to 10
  // seconds.
  WaitForSingleObject(process_, 10000);
  CloseHandle(process_);
}

Finished Program::Wait(DWORD ms) {
  Finished f;
  // Stays in place when the program never started or is still running after ms; the output written
  // so far is returned even then.
  f.status = STILL_ACTIVE;
  if (process_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0)
    GetExitCodeProcess(process_, &f.status);
  f.out = ReadFile(out_);
  f.err = ReadFile(err_);
  return f;
}

}  // namespace vesk::testwin
