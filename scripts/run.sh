#!/usr/bin/env bash
# Installs what is missing, builds kolvari.exe and runs it under Wine in the
# private prefix build/windows/wineprefix: with a display (DISPLAY set), the
# window; without one, an unattended scan that says where its reports went.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then has_display=1; else has_display=0; fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" windows --target kolvari
wine_run="$root/build/windows/wine-run.sh"
if [ "$has_display" = 1 ]; then
  exec "$wine_run" "$root/build/windows/kolvari.exe"
fi
echo "run: no display, so the scan runs unattended (kolvari.exe --scan --format xlsx,json)."
echo "     For the window, start a display first (Xvfb :5 -screen 0 1280x900x24 & export DISPLAY=:5)."
set +e
"$wine_run" "$root/build/windows/kolvari.exe" --scan --format xlsx,json "$@" | tr -d '\r'
code=${PIPESTATUS[0]}
set -e
prefix="$root/build/windows/wineprefix"
echo "run: exit code $code (0: no concerns, 1: concerns found, 2: scan failed, 3: bad command line)."
echo "run: the prefix's C: drive is $prefix/drive_c (the Desktop: $(echo "$prefix"/drive_c/users/*/Desktop))"
exit "$code"
