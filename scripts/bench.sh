#!/usr/bin/env bash
# Builds the program and the benchmark programs, runs every benchmark on a
# private X display and prints one table of figures (the programs' own output
# goes to standard error). scripts/bench.sh [--quick]
# VESK_BUILD_DIR=dir builds and runs there instead of build/; VESK_BENCH_NO_BUILD=1
# runs what is already built.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VESK_BUILD_DIR:-build}
if [[ -n ${VESK_BENCH_NO_BUILD:-} ]]; then
  :
elif [[ $dir == build ]]; then
  scripts/build.sh --tests
else
  scripts/setup.sh test
  if [[ -f frontend/package.json ]]; then (cd frontend && npm run build --silent); fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target vesk-translator engines_bench stream_bench desktop_input_bench screenshot_bench watcher_bench wordbook_bench webview_floor
fi
# The Windows build's fan-out and recognition figures and program size (run under Wine).
if [[ -z ${VESK_BENCH_NO_BUILD:-} ]]; then
  cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win32 -j"$(nproc)" --target vesk-translator engines_bench_win32 screenshot_bench_win32
fi
exec scripts/with-x.sh python3 bench/suite.py "$dir" "$@"
