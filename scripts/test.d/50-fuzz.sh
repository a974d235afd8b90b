#!/usr/bin/env bash
# A short run of every libFuzzer target (longer runs: scripts/fuzz.sh 600).
# VESK_BUILD_ONLY=1 (which scripts/fuzz.sh honours): build, run nothing.
set -uo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz.sh "${VESK_FUZZ_SECONDS:-20}"
