#!/usr/bin/env bash
# The Windows desktop layer: cross-built with MinGW-w64, its tests run under Wine.
# VESK_BUILD_ONLY=1: build, run nothing.
set -uo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build build-win32 -j"$(nproc)" >build-win32.log 2>&1 || { tail -60 build-win32.log; exit 1; }
[[ -n ${VESK_BUILD_ONLY:-} ]] && exit 0
# A prefix of this run's own: nothing left by an earlier run or another session
# (registry, Wine's desktop process, a persistent server) reaches these tests.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine-ci.XXXXXX")
trap 'WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
scripts/with-x.sh ctest --test-dir build-win32 --output-on-failure
