#pragma once
// A temporary folder that stands in for the user's home (and XDG data folder)
// for the life of one test.
#include <filesystem>
#include <string>

namespace vesk::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return path_; }
  std::string Read(const std::filesystem::path& p) const;
  void Write(const std::filesystem::path& p, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
  std::string old_home_, old_xdg_;
};

}  // namespace vesk::testing
