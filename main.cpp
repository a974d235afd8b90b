#include <cstdio>

#include "backend/common/cmdline.h"
#include "backend/common/log.h"
#include "backend/common/state.h"
#include "backend/initial/config.h"

int main(int argc, char** argv) {
  auto opts = vesk::ParseCommandLine(argc, argv);
  if (opts.exit) {
    std::fputs(opts.output.c_str(), opts.exitCode == 0 ? stdout : stderr);
    return opts.exitCode;
  }
  vesk::state::SetRunMode(opts.env);
  vesk::initial::SetProgramPath(argc > 0 ? argv[0] : "");
  vesk::Error err = vesk::initial::Config(nullptr);
  vesk::log::Line("initConfig err:", err ? err.message() : "<nil>");
  return 0;
}
