#!/usr/bin/env bash
# Installs what building and running need, once; scripts/setup.sh test adds the
# test tools, scripts/setup.sh release the release tools. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/apt-packages.txt)
for set in "$@"; do lists+=("scripts/apt-packages-$set.txt"); done
mapfile -t pkgs < <(cat "${lists[@]}" | grep -v -E '^\s*(#|$)' | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  # npm and nodejs may come from elsewhere on a developer machine.
  if [[ $p == nodejs || $p == npm ]] && command -v npm >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ -f frontend/package.json ]]; then
  stamp=frontend/node_modules/.vesk-lock
  if [[ ! -f $stamp ]] || ! cmp -s frontend/package-lock.json "$stamp"; then
    (cd frontend && npm ci --no-audit --no-fund)
    cp frontend/package-lock.json "$stamp"
  fi
fi
