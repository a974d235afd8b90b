#!/usr/bin/env bash
# The core tests again under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer.
set -uo pipefail
cd "$(dirname "$0")/../.."
modules=(core)
mapfile -t targets < <(for m in "${modules[@]}"; do ls tests/$m/*_test.cpp 2>/dev/null; done |
                       xargs -n1 basename | sed 's/\.cpp$//')
failed=0
for kind in thread address; do
  dir=build-$kind
  cmake -S . -B $dir -DVESK_SANITIZE=$kind -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DVESK_WERROR=OFF >/dev/null || { failed=1; continue; }
  cmake --build $dir -j"$(nproc)" --target "${targets[@]}" >$dir.log 2>&1 || { tail -50 $dir.log; failed=1; continue; }
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizer-suppressions.txt"
  export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/leak-suppressions.txt"
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
  echo "== sanitizer: $kind"
  label=$(IFS='|'; echo "^(${modules[*]})\$")
  scripts/with-x.sh ctest --test-dir $dir --output-on-failure -j2 -L "$label" || failed=1
done
exit $failed
