#!/usr/bin/env bash
# Builds the benchmark programs and runs them: the native ones directly, the
# Windows ones under Wine in the build's private prefix (on a private Xvfb when
# no display is set). Figures go to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" >/dev/null
bash "$root/scripts/build.sh" >/dev/null
for b in "$root"/build/native/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b") (native)"
  "$b"
done
for b in "$root"/build/windows/bench/bench_*.exe; do
  [ -f "$b" ] || continue
  echo "== $(basename "$b") (Wine)"
  "$root/scripts/with-display.sh" "$root/build/windows/wine-run.sh" "$b"
done
WINEPREFIX="$root/build/windows/wineprefix" wineserver -k 2>/dev/null || true
