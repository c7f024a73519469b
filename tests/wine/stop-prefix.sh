#!/usr/bin/env bash
# Stops the wineserver of the private prefix so nothing is left running.
export WINEPREFIX="$1" WINEDEBUG=-all
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
exit 0
