#pragma once
// vesk-translator.exe (the build folder's or an installed one), started as a
// script would start it: our environment plus some variables, standard streams
// redirected to files.
#include <winsock2.h>  // before windows.h, for the loopback server beside it
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>

namespace vesk::testwin {

std::string ReadFile(const std::filesystem::path& p);

struct Finished {
  DWORD status = 0;
  std::string out, err;
};

class Program {
 public:
  // Files for the streams go into dir; standard input holds input. exe: the
  // program to start, empty for the build folder's.
  Program(const std::filesystem::path& dir, const std::wstring& args,
          const std::map<std::string, std::string>& env, const std::string& input = "",
          const std::filesystem::path& exe = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return pid_; }
  // Waits until the program has ended (status 259 when it did not in time).
  Finished Wait(DWORD ms = 60000);

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::filesystem::path out_, err_;
};

}  // namespace vesk::testwin
