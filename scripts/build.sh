#!/usr/bin/env bash
# Builds the page (when present) and the program into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [[ -f frontend/package.json ]]; then
  (cd frontend && npm run build --silent)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@" >/dev/null
cmake --build build -j"$(nproc)"
