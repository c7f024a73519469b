#!/usr/bin/env bash
# Configures and builds both trees from their presets (CMakePresets.json, the
# one recipe for every tree): build/native (Linux, sanitizers on) and
# build/windows (mingw-w64). Pass "windows" or "native" to build one only;
# further arguments go to the build (for example: windows --target kolvari).
# For a second working copy of the build, use a second git worktree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which="${1:-both}"
[ $# -gt 0 ] && shift
cd "$root"
for tree in native windows; do
  [ "$which" = both ] || [ "$which" = "$tree" ] || continue
  cmake --preset "$tree" >/dev/null
  cmake --build --preset "$tree" "$@"
done
