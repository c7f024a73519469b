#!/usr/bin/env bash
# Writes a delay-import library for the DLL an import library names, with every
# function that import library exports (cmake/delay_load.cmake says why).
# Usage: make-delay-lib.sh NM DLLTOOL IMPORT_LIBRARY OUTPUT
set -euo pipefail
nm=$1 dlltool=$2 import_lib=$3 out=$4
dll=$("$dlltool" --identify "$import_lib")
if [ -z "$dll" ] || [ "$(printf '%s\n' "$dll" | wc -l)" -ne 1 ]; then
  echo "make-delay-lib.sh: $import_lib does not name exactly one DLL" >&2
  exit 1
fi
dir=$(dirname "$out") name=$(basename "$out")
mkdir -p "$dir"
cd "$dir"
# dlltool names the library's symbols after the file it writes, so it writes
# the final name, without the build's path: a partial file is removed.
trap 'rm -f "$name"' ERR
def="$name.def"
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  # A function's member defines its code thunk (T) beside its __imp_ pointer;
  # a data export has the pointer alone.
  "$nm" "$import_lib" | awk '$2 == "T" { print $3 }' | sort -u
} >"$def"
"$dlltool" --input-def "$def" --output-delaylib "$name"
