# Sourced by the fleet benchmarks: runs roll-ups interleaved and reports them.
#   time_roll_ups WORK ROUNDS NAME...  runs the command in the array cmd_NAME
#     (its output to WORK/NAME.out) for each NAME in turn, ROUNDS times, and
#     stops the script when one fails (exit above 1: 1 is concerns found, as
#     the results have);
#   report_roll_ups WORK NAME...       prints each one's best and median wall
#     time, least processor time (user + system) and largest peak resident size.

time_roll_ups() {
  local work="$1" rounds="$2" k who status
  shift 2
  echo "machine load (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((k = 0; k < rounds; k++)); do
    for who in "$@"; do
      local -n cmd="cmd_$who"
      rm -f "$work/$who.xlsx"
      status=0
      /usr/bin/time -f "%e %U %S %M" -o "$work/$who.time" "${cmd[@]}" >"$work/$who.out" 2>&1 || status=$?
      unset -n cmd
      if [ "$status" -gt 1 ]; then
        echo "$who failed (exit $status):" >&2
        cat "$work/$who.out" >&2
        exit 1
      fi
      # time(1) puts "Command exited with non-zero status 1" above its figures.
      grep -E '^[0-9.]+ ' "$work/$who.time" >>"$work/$who.times"
    done
  done
  echo "machine load (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

report_roll_ups() {
  local work="$1" who
  shift
  printf '%-8s %9s %9s %9s %10s\n' "" "best (s)" "median" "cpu (s)" "peak (MB)"
  for who in "$@"; do
    sort -n "$work/$who.times" | awk -v who="$who" '
      { wall[NR] = $1; cpu = $2 + $3; if (NR == 1 || cpu < least) least = cpu; if ($4 > peak) peak = $4 }
      END { median = NR % 2 ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
            printf "%-8s %9.2f %9.2f %9.2f %10.1f\n", who, wall[1], median, least, peak / 1024 }'
  done
}
