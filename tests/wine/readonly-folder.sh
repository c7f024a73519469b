#!/usr/bin/env bash
# A scan into a folder that takes no file, under Wine: it says access is
# denied and for which account, never that a disk is full, exits 2 and leaves
# nothing in the folder. The folder is made immutable (chattr +i), which
# binds root too, where mode bits do not; a file system without that
# attribute skips the test.
# Usage: readonly-folder.sh PREFIX WINE_RUN KOLVARIC_EXE
set -uo pipefail
prefix="$1" wine_run="$2" exe="$3"
folder="$prefix/drive_c/readonly-reports"
chattr -i "$folder" 2>/dev/null
rm -rf "$folder" && mkdir -p "$folder"
if ! chattr +i "$folder" 2>/dev/null; then
  echo "SKIP: this file system cannot make a folder immutable"
  exit 77
fi
trap 'chattr -i "$folder" 2>/dev/null' EXIT
out=$(mktemp) err=$(mktemp)
"$wine_run" "$exe" --scan --out 'C:\readonly-reports' --format xlsx,json --quiet >"$out" 2>"$err"
code=$?
rc=0
check() {  # check CONDITION-STATUS WHAT
  if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; rc=1; fi
}
line=$(tr -d '\r' <"$err" | grep '^SCAN ERROR: ' | tail -n 1)
echo "standard error: $(tr -d '\r' <"$err")"
[ "$code" = 2 ]; check $? "exit code 2 (was $code)"
[[ "$line" == "SCAN ERROR: The folder 'C:\\readonly-reports' cannot be written: access is denied to the account "* ]]
check $? "the error line says access is denied and to which account"
[[ "$line" == *"Give that account the right to create files there, or choose another folder with --out FOLDER. ("*")" ]]
check $? "it says what to do, the system's words after"
! grep -qi "full" <<<"$line"; check $? "it never says the disk is full"
[ -z "$(ls -A "$folder")" ]; check $? "nothing was left in the folder"
rm -f "$out" "$err"
exit "$rc"
