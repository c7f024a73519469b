#!/usr/bin/env bash
# Compares the dashboard writer of this tree with that of an earlier revision:
# builds the workbook benchmark of both (Release, no sanitizers), the earlier
# one from a temporary git worktree, and runs them interleaved.
# Usage: scripts/bench-against.sh REVISION [bench_workbook_bench options and sizes]
#   e.g. scripts/bench-against.sh 5c2ca5c^ --repeat 7 25000 250000
# The worktree and its build are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev="${1:?usage: bench-against.sh REVISION [options] [SIZE...]}"
shift
out="$root/build"

bash "$root/scripts/setup.sh" >/dev/null
(cd "$root" && cmake --preset bench-native >/dev/null &&
  cmake --build --preset bench-native --target bench_workbook_bench >/dev/null)

source "$root/scripts/revision-build.sh"
build_revision "$root" "$rev" bench_workbook_bench

echo "== ours: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src || echo ' (with changes)'); other: $(git -C "$root" rev-parse --short "$rev")"
"$out/bench-native/bench/bench_workbook_bench" --against "$work/build/bench/bench_workbook_bench" "$@"
