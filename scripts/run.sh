#!/usr/bin/env bash
# Installs what is missing, builds kolvari.exe and starts it under Wine on the
# current display, in the private prefix build/windows/wineprefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" windows
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display. Start one first, for example:" >&2
  echo "  Xvfb :5 -screen 0 1280x900x24 & export DISPLAY=:5" >&2
  echo "then run this again (or use scripts/with-display.sh to run it on a private Xvfb)." >&2
  exit 2
fi
exec "$root/build/windows/wine-run.sh" "$root/build/windows/kolvari.exe"
