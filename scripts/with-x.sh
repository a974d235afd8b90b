#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb on a free display, openbox, a
# session bus). Without Xvfb it runs the command as it is.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then exec "$@"; fi
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$fifo" >/dev/null 2>&1 &
xpid=$!
read -r num <"$fifo"; rm -f "$fifo"
export DISPLAY=":$num"
openbox >/dev/null 2>&1 &
wmpid=$!
sleep 0.5
status=0
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
kill "$wmpid" "$xpid" 2>/dev/null
wait "$wmpid" "$xpid" 2>/dev/null
exit $status
