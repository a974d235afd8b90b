#!/usr/bin/env bash
# Builds everything and runs every test suite: the C++ tests (on a private X
# display), then each extra suite in scripts/test.d/ in name order.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --tests || exit 1
failed=0
scripts/with-x.sh ctest --test-dir build --output-on-failure -j2 || failed=1
for suite in scripts/test.d/*.sh; do
  [[ -e $suite ]] || continue
  echo "== ${suite##*/}"
  bash "$suite" || failed=1
done
exit $failed
