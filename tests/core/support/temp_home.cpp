/*
 * Points HOME, XDG_DATA_HOME and the program's home override at a randomly named directory for the
 * object's lifetime, then restores the variables and deletes the directory. The environment
 * belongs to the whole process, so overlapping instances have to end in reverse order of creation.
 */
#include "core/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "backend/initial/config/config.h"

namespace vesk::testing {

TempHome::TempHome() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("vesk-home-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  if (const char* x = std::getenv("XDG_DATA_HOME")) old_xdg_ = x;
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
  initial::SetHomeOverride(path_.string());
}

TempHome::~TempHome() {
  initial::SetHomeOverride("");
  setenv("HOME", old_home_.c_str(), 1);
  // An empty saved value means unset beforehand, so the variable is removed rather than left
  // empty.
  if (old_xdg_.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::Read(const std::filesystem::path& p) const {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempHome::Write(const std::filesystem::path& p, const std::string& bytes) const {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace vesk::testing
