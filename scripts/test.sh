#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: the native
# suite (under AddressSanitizer and UndefinedBehaviorSanitizer), then the Wine
# suite in a fresh private prefix (on a private Xvfb when no display is set).
# Ends with one line that adds both up. Extra arguments go to both ctest runs;
# the trees and their test settings are the presets in CMakePresets.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
passed=0 failed=0 rc=0
for tree in native windows; do
  log=$(mktemp)
  set +e
  display=()
  [ "$tree" = windows ] && display=("$root/scripts/with-display.sh")
  (cd "$root" && "${display[@]}" ctest --preset "$tree" "$@") | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" = 0 ] || rc=1
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [ -z "$summary" ]; then rc=1; continue; fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad)); failed=$((failed + bad))
done
echo "all trees: $passed passed, $failed failed"
exit $rc
