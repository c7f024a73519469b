#!/usr/bin/env bash
# Compares a whole unattended scan of this tree's kolvari.exe with that of an
# earlier revision under Wine: builds kolvari.exe of both (Release, the earlier
# one from a temporary git worktree), makes a private prefix seeded as a real PC
# (300 programs, 50 extensions, 10 Run values, 200 services), and runs
#   kolvari.exe --scan --quiet                      (reports on the local Desktop)
#   kolvari.exe --scan --quiet --out {slow folder}  (a FUSE mount that waits
#                                                    DELAY ms before every file call,
#                                                    as a share across a network does)
# alternating which program goes first, RUNS times each. Each time is from
# starting the program to its exit, with a wineserver kept running so Wine's
# own start costs the same for both. Prints min and median per program and the ratio.
# With --scratch-beside instead of a revision, "other" is this tree's program
# with TMP and TEMP pointing at the reports' folder, where the workbook writer's
# scratch files then go: both run through cmd.exe, which sets them.
# Usage: scripts/bench-scan-against.sh REVISION|--scratch-beside [RUNS (default 9)] [DELAY ms (default 2)]
# Needs root (the FUSE mount) and an X display (without one it runs on a private Xvfb).
# The worktree, its build, the prefix and the mount are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KOLVARI_BENCH_DISPLAY:-}" ]; then
  KOLVARI_BENCH_DISPLAY=1 exec "$root/scripts/with-display.sh" bash "$0" "$@"
fi
rev="${1:?usage: bench-scan-against.sh REVISION|--scratch-beside [RUNS] [DELAY_MS]}"
runs="${2:-9}"
delay="${3:-2}"
jobs=$(nproc)

bash "$root/scripts/setup.sh" >/dev/null
(cd "$root" && cmake --preset windows -DKOLVARI_BENCHMARKS=ON >/dev/null)
cmake --build "$root/build/windows" -j "$jobs" --target kolvari bench_seed_prefix >/dev/null

work=$(mktemp -d)
prefix="$work/prefix"
slow_src="$work/slow-source"
slow="$work/slow"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fuse_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$fuse_pid" ]; then
    umount "$slow" >/dev/null 2>&1 || true
    wait "$fuse_pid" 2>/dev/null || true
  fi
  git -C "$root" worktree remove --force "$work/src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$rev" != --scratch-beside ]; then
  git -C "$root" worktree add --detach "$work/src" "$rev" >/dev/null 2>&1
  mkdir -p "$work/src/build"
  ln -s "$root/build/deps" "$work/src/build/deps"
  (cd "$work/src" && cmake --preset windows -B "$work/build" >/dev/null)
  cmake --build "$work/build" -j "$jobs" --target kolvari >/dev/null
fi

bash "$root/tests/wine/make-prefix.sh" "$prefix" >/dev/null
# Wine runs without address-space randomisation, as the tests start it
# (tests/wine/wine-run.sh.in): otherwise a new process now and then ends at once.
setarch -R wine "$root/build/windows/bench/bench_seed_prefix.exe" 300 50 10 200 >/dev/null
wineserver -w
wineserver -p  # stays up between the runs

mkdir -p "$slow_src" "$slow"
/usr/bin/python3 "$root/bench/slow_folder.py" "$slow_src" "$slow" "$delay" &
fuse_pid=$!
for _ in $(seq 100); do mountpoint -q "$slow" && break; sleep 0.1; done
mountpoint -q "$slow" || { echo "the slow folder did not mount" >&2; exit 2; }

win_path() { echo "Z:${1//\//\\}"; }
declare -A exe=([ours]="$root/build/windows/kolvari.exe" [other]="$work/build/kolvari.exe")
[ "$rev" = --scratch-beside ] && exe[other]="${exe[ours]}"
declare -A times
desktop_dir="$prefix/drive_c/users/$(id -un)/Desktop"
# The scan's own time, from the first to the last line of its diagnostic log
# (which each run starts anew): without Wine's process start, which is most of
# the noise between runs.
scan_ms() {
  /usr/bin/python3 - "$1" <<'PY'
import datetime, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8", errors="replace") if l[:4].isdigit()]
t = lambda l: datetime.datetime.strptime(l[:23], "%Y-%m-%d %H:%M:%S,%f")
print("%.1f" % ((t(lines[-1]) - t(lines[0])).total_seconds() * 1000))
PY
}
one_run() {  # program, place → "wall-seconds scan-milliseconds"
  local args=(--scan --quiet) log="$desktop_dir/kolvari_debug.log" folder="$desktop_dir"
  if [ "$2" = slow ]; then
    args+=(--out "$(win_path "$slow")")
    # Into a folder of its own the log is named for the computer: found after the run.
    rm -f "$slow"/kolvari_debug*.log
    log=
    folder="$slow"
  fi
  local command=(setarch -R wine "${exe[$1]}" "${args[@]}")
  if [ "$rev" = --scratch-beside ]; then
    local set_temp=""
    [ "$1" = other ] && set_temp="set TMP=$(win_path "$folder")& set TEMP=$(win_path "$folder")& "
    command=(setarch -R wine cmd /c "$set_temp$(win_path "${exe[$1]}") ${args[*]}")
  fi
  local t0 t1 rc=0
  t0=$(date +%s%N)
  "${command[@]}" >/dev/null 2>&1 || rc=$?
  t1=$(date +%s%N)
  # 0 and 1 are finished scans (without and with concerns); anything else is not a scan to time.
  if [ "$rc" -gt 1 ]; then
    echo "$1 on $2 exited with $rc" >&2
    return 1
  fi
  [ -n "$log" ] || log=$(ls "$folder"/kolvari_debug*.log | head -n 1)
  local ms
  ms=$(scan_ms "$log") || return 1
  echo "$(echo "scale=3; ($t1 - $t0) / 1000000000" | bc) $ms"
}
if [ "$rev" = --scratch-beside ]; then other_name="the same, scratch files beside the reports"; else other_name=$(git -C "$root" rev-parse --short "$rev"); fi
echo "== ours: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src || echo ' (with changes)'); other: $other_name"
echo "machine load (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"
one_run ours desktop >/dev/null || exit 2 # warms the prefix and the file cache
one_run other desktop >/dev/null || exit 2
for place in desktop slow; do
  for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then order="ours other"; else order="other ours"; fi
    for p in $order; do
      r=$(one_run "$p" "$place") || exit 2
      times[$p.$place.wall]+="${r% *} "
      times[$p.$place.scan]+="${r#* } "
    done
  done
done
echo "machine load (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"
stats() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {printf "%s %s", a[1], (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { printf '%.3f' "$(echo "scale=4; $1 / $2" | bc)"; }
echo "$runs runs each; wall: start to exit (s); scan: first to last log line (ms)"
printf '%-8s %-6s %10s %10s %10s %10s\n' place build "wall best" median "scan best" median
for place in desktop slow; do
  for p in ours other; do
    read -r wb wm <<<"$(echo "${times[$p.$place.wall]}" | stats)"
    read -r sb sm <<<"$(echo "${times[$p.$place.scan]}" | stats)"
    printf '%-8s %-6s %10s %10s %10s %10s\n' "$place" "$p" "$wb" "$wm" "$sb" "$sm"
    eval "${p}_w=($wb $wm) ${p}_s=($sb $sm)"
  done
  printf '%-8s %-6s %10s %10s %10s %10s\n' "" "ratio" "$(ratio "${ours_w[0]}" "${other_w[0]}")" \
    "$(ratio "${ours_w[1]}" "${other_w[1]}")" "$(ratio "${ours_s[0]}" "${other_s[0]}")" "$(ratio "${ours_s[1]}" "${other_s[1]}")"
done
