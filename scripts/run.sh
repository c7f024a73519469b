#!/usr/bin/env bash
# Installs what is missing, builds kolvari.exe (and the Linux roll-up,
# build/native/kolvari-fleet, that the README's examples run) and runs it under
# Wine in the private prefix build/windows/wineprefix: with a display (DISPLAY
# set), the window; without one, an unattended scan that says where its
# reports went.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then has_display=1; else has_display=0; fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" windows --target kolvari
bash "$root/scripts/build.sh" native --target kolvari-fleet
wine_run="$root/build/windows/wine-run.sh"
if [ "$has_display" = 1 ]; then
  exec "$wine_run" "$root/build/windows/kolvari.exe"
fi
echo "run: no display, so the scan runs unattended (kolvari.exe --scan --format xlsx,json)."
echo "     For the window, start a display first (Xvfb :5 -screen 0 1280x900x24 & export DISPLAY=:5)."
output=$(mktemp)
trap 'rm -f "$output"' EXIT
set +e
"$wine_run" "$root/build/windows/kolvari.exe" --scan --format xlsx,json "$@" | tr -d '\r' | tee "$output"
code=${PIPESTATUS[0]}
set -e
prefix="$root/build/windows/wineprefix"
echo "run: exit code $code (0: no concerns, 1: concerns found, 2: scan failed, 3: bad command line)."
# The folder of the first report, C:\users\NAME\Desktop as the program names
# it, in the prefix; without a report, the Desktop of the account Wine runs as.
report=$(sed -n 's/^REPORT: //p' "$output" | head -n 1)
if [[ "$report" =~ ^[A-Za-z]:\\ ]]; then
  folder="$prefix/drive_c/$(echo "${report:3}" | tr '\\' '/')"
  echo "run: the reports are in $(dirname "$folder")"
else
  echo "run: no report was written; the Desktop is $prefix/drive_c/users/$(id -un)/Desktop"
fi
exit "$code"
