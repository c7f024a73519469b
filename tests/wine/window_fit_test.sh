#!/usr/bin/env bash
# Runs window_fit_test on a 1280x900 and a 1920x1080 screen at 96, 144 and 192
# DPI: each screen a private Xvfb of that size, each DPI set as Windows keeps
# it (LogPixels in the user's registry) in a private Wine prefix, so the
# shared prefix and display are left as they were. The window pictures the
# test leaves are kept as PNGs when ImageMagick is there.
# Usage: window_fit_test.sh TEST_EXE PREFIX BUILD_DIR
set -uo pipefail
exe="$1" prefix="$2" build="$3"
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$prefix" WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
"$here/make-prefix.sh" "$prefix" >/dev/null || exit 1

# Without address-space randomisation, as wine-run.sh starts Wine, for the same reason.
run_wine() { setarch -R wine "$@"; }

rc=0
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wineserver -k 2>/dev/null' EXIT
for screen in 1280x900 1920x1080; do
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r num <"$fifo"
  rm -f "$fifo"
  for dpi in 96 144 192; do
    # A new Wine session on this display reads the DPI when it starts.
    wineserver -k 2>/dev/null
    wineserver -w
    DISPLAY=":$num" run_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    # No window manager runs on the private display: Wine places, sizes and
    # maximises the windows itself, as Windows does.
    DISPLAY=":$num" run_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -k 2>/dev/null
    wineserver -w
    echo "=== ${screen} at ${dpi} DPI"
    DISPLAY=":$num" KOLVARI_FIT_SCREEN="$screen" KOLVARI_FIT_DPI="$dpi" run_wine "$exe" || rc=1
    if command -v convert >/dev/null; then
      for bmp in "$build"/window_fit_"${screen}"_"${dpi}"dpi_*.bmp; do
        [ -f "$bmp" ] && convert "$bmp" -alpha off "${bmp%.bmp}.png"
      done
    fi
  done
  wineserver -k 2>/dev/null
  wineserver -w
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
done
rm -rf "$prefix"
exit $rc
