#!/usr/bin/env bash
# Makes a fresh private Wine prefix at $1, with real (not linked) profile folders.
set -euo pipefail
prefix="$1"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -d "$prefix" ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
fi
mkdir -p "$(dirname "$prefix")"
# Without address-space randomisation, as wine-run.sh starts Wine, for the same reason.
setarch -R wine wineboot --init >/dev/null 2>&1
wineserver -w
# Wine links Desktop, Documents and the like to $HOME: make them real folders so
# the tests write inside the prefix only.
for link in "$prefix"/drive_c/users/*/*; do
  if [ -L "$link" ]; then
    rm -f "$link"
    mkdir -p "$link"
  fi
done
echo "prefix ready: $prefix"
