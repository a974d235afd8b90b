#!/usr/bin/env bash
# The back-end tests (core, engines, update, desktop) again under ThreadSanitizer
# and under AddressSanitizer with UndefinedBehaviorSanitizer. Desktop tests get
# private Xvfb displays as in the main run. VESK_BUILD_ONLY=1: build, run nothing.
set -uo pipefail
cd "$(dirname "$0")/../.."
modules=(core engines update desktop)
label=$(IFS='|'; echo "^(${modules[*]})\$")
failed=0
for kind in thread address; do
  start=$SECONDS
  dir=build-$kind
  cmake -S . -B $dir -DVESK_SANITIZE=$kind -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DVESK_WERROR=OFF >/dev/null || { failed=1; continue; }
  # A sanitizer build holds exactly these modules and their tests (no window, no
  # benchmarks), so building everything lets make run the test programs side by side.
  cmake --build $dir -j2 >$dir.log 2>&1 || { tail -50 $dir.log; failed=1; continue; }
  [[ -n ${VESK_BUILD_ONLY:-} ]] && continue
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizer-suppressions.txt"
  export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/leak-suppressions.txt"
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
  echo "== sanitizer: $kind"
  scripts/with-x.sh ctest --test-dir $dir --output-on-failure -j2 -L "$label" || failed=1
  echo "== sanitizer: $kind took $((SECONDS - start)) s"
done
exit $failed
