#!/usr/bin/env bash
# Runs a Windows test program under Wine in a fresh prefix of its own, removed
# afterwards, so that what it installs meets no other test and outlives no run.
# Wine's menu builder is off: shortcuts made inside stay inside the prefix.
# usage: private-wine.sh PROGRAM [ARGS...]
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-prefix-XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
here=$(cd "$(dirname "$0")/../../.." && pwd)
"$here/scripts/wine-run.sh" "$@"
