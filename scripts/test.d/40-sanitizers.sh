#!/usr/bin/env bash
# The back-end tests again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer.
set -uo pipefail
cd "$(dirname "$0")/../.."
failed=0
for kind in thread address; do
  dir=build-$kind
  cmake -S . -B $dir -DVESK_SANITIZE=$kind -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DVESK_WERROR=OFF >/dev/null || { failed=1; continue; }
  cmake --build $dir -j"$(nproc)" >$dir.log 2>&1 || { tail -50 $dir.log; failed=1; continue; }
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
  echo "== sanitizer: $kind"
  scripts/with-x.sh ctest --test-dir $dir --output-on-failure -j2 || failed=1
done
exit $failed
