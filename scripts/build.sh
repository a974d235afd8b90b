#!/usr/bin/env bash
# Builds the page (when present) and the program into build/; with --tests
# first installs the test tools and builds the tests too. A first build without
# --tests leaves the tests out, so running needs no test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
sets=()
flags=()
if [[ ${1:-} == --tests ]]; then
  shift
  sets=(test)
  flags=(-DVESK_BUILD_TESTS=ON)
elif [[ ! -f build/CMakeCache.txt ]]; then
  flags=(-DVESK_BUILD_TESTS=OFF)
fi
scripts/setup.sh "${sets[@]}"
if [[ -f frontend/package.json ]]; then
  (cd frontend && npm run build --silent)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${flags[@]}" "$@" >/dev/null
cmake --build build -j"$(nproc)"
