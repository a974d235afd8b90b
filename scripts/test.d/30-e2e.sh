#!/usr/bin/env bash
# End-to-end tests: the real program on a private X display, driven over WebDriver.
set -uo pipefail
cd "$(dirname "$0")/../.."
exec scripts/with-x.sh python3 -m unittest discover -s tests/e2e -p 'test_*.py' -v
