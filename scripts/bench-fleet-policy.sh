#!/usr/bin/env bash
# The fleet roll-up with a policy against without it: builds kolvari-fleet
# (Release, no sanitizers), makes COUNT results of a real PC's size with the
# benchmark (bench_fleet_bench --make), writes a policy of ACCEPT acceptances
# (patterns of item and computer, a rule off) that moves every threshold (so
# each result's facts, Processes and Crash Dumps rows are judged again; the
# memory line of 3990 MB raises about one of a result's 420 processes, so the
# two workbooks are of a size) and runs the two roll-ups over
# the same results interleaved, ROUNDS times each. Reports each one's best and
# median wall time and least processor time (user + system).
# Usage: scripts/bench-fleet-policy.sh [COUNT] [ROUNDS] [ACCEPT]   (default 1000 5 50)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count="${1:-1000}"
rounds="${2:-5}"
accept="${3:-50}"

bash "$root/scripts/setup.sh" >/dev/null
(cd "$root" && cmake --preset bench-native >/dev/null &&
  cmake --build --preset bench-native --target bench_fleet_bench kolvari-fleet >/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/build/bench-native/bench/bench_fleet_bench" --make "$work/results" "$count"

# Acceptances of every rule that names an item, by pattern, and of the others by computer.
/usr/bin/python3 - "$work/policy.json" "$accept" <<'PY'
import json, sys
rules = ["security.remote_access_startup", "service.auto_service_stopped", "process.high_memory",
         "drivers.potentially_outdated", "security.antivirus_unhealthy"]
accept = []
for i in range(int(sys.argv[2])):
    a = {"rule": rules[i % len(rules)], "item": f"*tool-{i}?*", "computer": f"PC-{i:03d}*", "reason": "bench",
         "until": "2099-12-31"}
    accept.append(a)
thresholds = {"firmware.bios_outdated": {"max_age_days": 1460}, "hardware.running_hot": {"max_celsius": 60},
              "process.high_memory": {"max_mb": 3990}, "system.restore_point_stale": {"max_age_days": 60},
              "performance.slow_cpu": {"max_ms": 100}, "system_crash.minidump": {"window_days": 3}}
json.dump({"name": "bench", "version": "1", "rules": dict(thresholds, **{"security.antivirus_unreadable": "off"}),
           "accept": accept}, open(sys.argv[1], "w"))
PY
program="$root/build/bench-native/kolvari-fleet"
echo "== $(git -C "$root" rev-parse --short HEAD): $count results, a policy of $accept acceptances and six thresholds"
cmd_without=("$program" "$work/results/v2" --out "$work/without.xlsx")
cmd_with=("$program" "$work/results/v2" --out "$work/with.xlsx" --policy "$work/policy.json")
source "$root/scripts/roll-up-timing.sh"
time_roll_ups "$work" "$rounds" without with
report_roll_ups "$work" without with
