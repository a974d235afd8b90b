// Fan-out figures 1 and 2 of engines_bench.cpp for the Windows build, run under Wine
// by bench/suite.py against the stubs of "engines_bench --serve" on the Linux side:
// the same stubs and texts, the engines over WinHTTP. VESK_BENCH_STUBS holds the
// serve mode's "fast|slow NAME ORIGIN" lines.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "bench/fanout.h"

int main() {
  const char* listed = std::getenv("VESK_BENCH_STUBS");
  if (!listed || !*listed) {
    std::fputs("VESK_BENCH_STUBS is not set: run through bench/suite.py\n", stderr);
    return 2;
  }
  std::map<std::string, std::map<std::string, std::string>> origins;  // kind -> name -> origin
  std::istringstream in(listed);
  for (std::string kind, name, origin; in >> kind >> name >> origin;) origins[kind][name] = origin;
  const bench::Fanout fanout = bench::MeasureFanout([&](bool slow) {
    for (const auto& [name, origin] : origins[slow ? "slow" : "fast"])
      _putenv_s(("VESK_ENDPOINT_" + name).c_str(), origin.c_str());
  });
  bench::PrintFanout(fanout);
  for (const auto& e : fanout.errors) std::printf("error: %s\n", e.c_str());
  std::fflush(stdout);
  std::_Exit(fanout.errors.empty() ? 0 : 1);
}
