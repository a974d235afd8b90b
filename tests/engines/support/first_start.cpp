/*
 * Lays out a temporary program folder and home, then points the program's path settings at them.
 * Destruction clears the home override and the published settings before the folder is deleted.
 */
#include "engines/support/first_start.h"

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"

namespace vesk::test {

namespace fs = std::filesystem;

FirstStart::FirstStart(const std::string& name)
    : root_(fs::temp_directory_path() / ("vesk-first-start-" + name)),
      noProxy_(Result<proxy::Setting>(proxy::Setting{"", false})) {
  // Leftovers of an aborted run would make copy_file below throw, as it refuses an existing
  // target.
  fs::remove_all(root_);
  fs::create_directories(root_ / "bin" / "assets");
  fs::create_directories(root_ / "home");
  fs::copy_file(fs::path(VESK_SOURCE_DIR_LITERAL) / "assets" / "default.json",
                root_ / "bin" / "assets" / "default.json");
  initial::SetProgramPath((root_ / "bin" / "vesk-translator").string());
  initial::SetHomeOverride((root_ / "home").string());
  state::SetRunMode("build");
}

FirstStart::~FirstStart() {
  initial::SetHomeOverride("");
  config::Publish({});
  std::error_code ec;
  // The error_code form keeps a failed delete from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

}  // namespace vesk::test
