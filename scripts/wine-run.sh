#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (created on first use).
# Wine's helpers are started with their output redirected, or callers that wait
# on inherited pipes (CTest) would hang.
set -uo pipefail
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/vesk-wine-$(id -u)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
wineserver -p >/dev/null 2>&1 </dev/null
# Start Wine's own services here, detached from our output: started later by the
# test program, they would inherit its pipes and keep CTest waiting.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot --init >/dev/null 2>&1 </dev/null
else
  wineboot >/dev/null 2>&1 </dev/null
fi
exec wine "$@"
