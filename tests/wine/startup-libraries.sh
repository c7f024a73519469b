#!/usr/bin/env bash
# The command lines start as a console tool does: both programs import only
# the kernel's library and the C runtime, and under Wine
# --version, --help, --compare and --fleet load no windowing library and no COM
# (read from Wine's trace of the libraries each process loads). The rest is
# delay-loaded, by the paths that call into it.
# Usage: startup-libraries.sh OBJDUMP WINE_RUN KOLVARI_EXE KOLVARIC_EXE SOURCE_DIR
set -uo pipefail
objdump=$1 wine_run=$2 window=$3 console=$4 source=$5
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Imported with the program (lower case, one a line).
for exe in "$window" "$console"; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  [ "$imports" = "kernel32.dll msvcrt.dll " ] ||
    fail "$(basename "$exe") imports $imports(expected kernel32.dll msvcrt.dll)"
done

# What Wine's own user32 and COM pull in: none is a console tool's.
unwanted='user32|gdi32|win32u|imm32|comctl32|uxtheme|dwmapi|shcore|ole32|combase|oleaut32|rpcrt4|shell32|shlwapi'
winpath() { echo "Z:$1" | tr / '\\'; }
fixtures=$(winpath "$source/tests/fixtures/fleet")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cases=(
  "--version"
  "--help"
  "--compare $fixtures\\Kolvari_Result_FLEET-PC1_20261215-113325.json $fixtures\\Kolvari_Result_FLEET-PC1_20261215-113325_2.json"
  "--fleet $fixtures --out $(winpath "$scratch")\\fleet.xlsx"
)
for exe in "$window" "$console"; do
  name=$(basename "$exe")
  for args in "${cases[@]}"; do
    # shellcheck disable=SC2086 # the case's words are the arguments
    KOLVARI_WINEDEBUG=+pid,+loaddll "$wine_run" "$exe" $args >"$scratch/out" 2>"$scratch/trace"
    rc=$?
    [ "$rc" -le 1 ] || fail "$name $args exited $rc: $(grep -v ':trace:' "$scratch/trace" | tail -3)"
    pid=$(grep -m1 -i "loaddll.*\\\\$name\"" "$scratch/trace" | cut -d: -f1)
    if [ -z "$pid" ]; then
      fail "$name $args: no load trace of its own"
      continue
    fi
    loaded=$(grep "^$pid:.*:loaddll:" "$scratch/trace" | sed 's/.*\\\\\([^\\"]*\)".*/\1/' | tr 'A-Z' 'a-z')
    bad=$(grep -E "^($unwanted)\.dll$" <<<"$loaded" | tr '\n' ' ')
    [ -z "$bad" ] || fail "$name $args loaded $bad"
    echo "$name ${args%% *}: $(tr '\n' ' ' <<<"$loaded")"
  done
done
exit $failed
