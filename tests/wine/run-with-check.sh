#!/usr/bin/env bash
# Runs a Wine test program, then its independent check (a Python script run with
# Debian's interpreter, which has openpyxl). Fails if either fails.
set -uo pipefail
wine_run="$1" exe="$2" check="$3" prefix="$4" build="$5"
"$wine_run" "$exe"
rc=$?
/usr/bin/python3 "$check" "$prefix" "$build" || rc=1
exit $rc
