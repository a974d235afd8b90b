#!/usr/bin/env bash
# Builds everything and runs every test suite: the C++ tests (on a private X
# display), then each extra suite in scripts/test.d/ in name order.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --tests || exit 1
# The suites that build trees of their own (they honour VESK_BUILD_ONLY) build
# them meanwhile at the lowest priority, on the CPU the display-bound suites
# leave idle; each suite then finds its tree built.
builds=()
for suite in scripts/test.d/*.sh; do
  grep -q VESK_BUILD_ONLY "$suite" && builds+=("$suite")
done
prebuild_log=$(mktemp)
(for suite in "${builds[@]}"; do VESK_BUILD_ONLY=1 nice -n 19 bash "$suite" || exit 1; done) \
  >"$prebuild_log" 2>&1 &
prebuild=$!
failed=0
scripts/with-x.sh ctest --test-dir build --output-on-failure -j2 || failed=1
for suite in scripts/test.d/*.sh; do
  [[ -e $suite ]] || continue
  if [[ -n $prebuild ]] && grep -q VESK_BUILD_ONLY "$suite"; then
    # A failed build shows itself again in the suite's own build step.
    wait "$prebuild" || tail -30 "$prebuild_log"
    prebuild=
  fi
  echo "== ${suite##*/}"
  bash "$suite" || failed=1
done
rm -f "$prebuild_log"
exit $failed
