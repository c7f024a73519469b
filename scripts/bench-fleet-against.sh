#!/usr/bin/env bash
# Compares the fleet roll-up of this tree with that of an earlier revision:
# builds kolvari-fleet of both (Release, no sanitizers), the earlier one from a
# temporary git worktree, makes COUNT results of a real PC's size with this
# tree's benchmark (bench_fleet_bench --make) and runs the two roll-ups over
# them interleaved, ROUNDS times each. Reports each one's best and median wall
# time, least processor time (user + system) and largest peak resident size,
# and whether the two printed the same lines. With --db each also writes the
# database, over the one its previous round left, as a weekly job does.
# Usage: scripts/bench-fleet-against.sh REVISION [COUNT] [ROUNDS] [--db]   (default 1000 5)
#   e.g. scripts/bench-fleet-against.sh eb9a375 10000 3
# The worktree, its build and the results are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev="${1:?usage: bench-fleet-against.sh REVISION [COUNT] [ROUNDS]}"
count="${2:-1000}"
rounds="${3:-5}"
with_db="${4:-}"
[ -z "$with_db" ] || [ "$with_db" = --db ] || { echo "usage: bench-fleet-against.sh REVISION [COUNT] [ROUNDS] [--db]" >&2; exit 3; }

bash "$root/scripts/setup.sh" >/dev/null
(cd "$root" && cmake --preset bench-native >/dev/null &&
  cmake --build --preset bench-native --target bench_fleet_bench kolvari-fleet >/dev/null)

source "$root/scripts/revision-build.sh"
build_revision "$root" "$rev" kolvari-fleet

"$root/build/bench-native/bench/bench_fleet_bench" --make "$work/results" "$count"
declare -A program=([ours]="$root/build/bench-native/kolvari-fleet" [other]="$work/build/kolvari-fleet")
echo "== ours: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src || echo ' (with changes)'); other: $(git -C "$root" rev-parse --short "$rev")"
cmd_other=("${program[other]}" "$work/results/v2" --out "$work/other.xlsx")
cmd_ours=("${program[ours]}" "$work/results/v2" --out "$work/ours.xlsx")
# Each round's database goes over the one its previous round left, as a weekly job's does.
[ -z "$with_db" ] || { cmd_other+=(--db "$work/other.db"); cmd_ours+=(--db "$work/ours.db"); }
source "$root/scripts/roll-up-timing.sh"
time_roll_ups "$work" "$rounds" other ours
report_roll_ups "$work" other ours
# The machines' lines name the workbook (and the database) last, which differ; the rest must not.
last=1
[ -z "$with_db" ] || last=2
if diff <(head -n -$last "$work/other.out") <(head -n -$last "$work/ours.out") >/dev/null; then
  echo "both printed the same $(head -n -$last "$work/ours.out" | wc -l) lines before the paths of what they wrote"
else
  echo "the two printed different lines"
fi
