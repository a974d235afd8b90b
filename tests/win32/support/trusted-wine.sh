#!/usr/bin/env bash
# Runs a Windows test program under Wine in a fresh prefix that trusts the test
# root in TLS_DIR/ca.pem: in a private mount namespace the host's CA bundle is
# replaced by one with the root added, and Wine takes its roots from the host
# when the prefix is made. Nothing outside the namespace changes.
# usage: trusted-wine.sh TLS_DIR PROGRAM [ARGS...]
set -euo pipefail
tls=$1
shift
bundle=/etc/ssl/certs/ca-certificates.crt
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-trusted-XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cat "$bundle" "$tls/ca.pem" >"$work/bundle.crt"
here=$(cd "$(dirname "$0")/../../.." && pwd)
export WINEPREFIX=$work/prefix VESK_TLS_ROOT_TRUSTED=1
unshare --mount bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' _ \
  "$work/bundle.crt" "$bundle" "$here/scripts/wine-run.sh" "$@"
