#!/usr/bin/env bash
# The page's unit tests (Vitest, bridge mocked).
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
stamp=node_modules/.vesk-lock
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npx vitest run
