#!/usr/bin/env bash
# Configures and builds both trees from their presets (CMakePresets.json):
# build/native (Linux, sanitizers on) and build/windows (mingw-w64). Pass
# "windows" or "native" to build one only; further arguments go to the build
# (for example: windows --target kolvari).
# KOLVARI_BUILD_ROOT puts the trees elsewhere than build/, so that several
# working copies of the build can live side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which="${1:-both}"
[ $# -gt 0 ] && shift
out="${KOLVARI_BUILD_ROOT:-$root/build}"
for tree in native windows; do
  [ "$which" = both ] || [ "$which" = "$tree" ] || continue
  (cd "$root" && cmake --preset "$tree" -B "$out/$tree" >/dev/null)
  cmake --build "$out/$tree" -j "$(nproc)" "$@"
done
