#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# SECONDS seconds (default 30): scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}; shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_WERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find fuzz -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
fi
cmake --build build-fuzz -j2 --target "${targets[@]}"
[[ -n ${VESK_BUILD_ONLY:-} ]] && exit 0
failed=0
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/${t%_fuzz}
  work=$(mktemp -d)
  [[ -d $corpus ]] && cp -r "$corpus"/. "$work"/
  echo "fuzz: $t for ${secs}s"
  if ! build-fuzz/fuzz/"$t" -max_total_time="$secs" -max_len=65536 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix=build-fuzz/"$t"- "$work" 2>build-fuzz/"$t".log; then
    echo "fuzz: $t FAILED (see build-fuzz/$t.log)"; tail -40 build-fuzz/"$t".log; failed=1
  else
    grep -E '^Done|stat::number_of_executed_units' build-fuzz/"$t".log | tail -1 || true
  fi
  rm -rf "$work"
done
exit $failed
