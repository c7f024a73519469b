#!/usr/bin/env bash
# Builds the benchmark programs in optimised trees without sanitizers and runs
# them; figures go to standard output.
#   - native: in a tree of their own, build/bench-native (Release, no sanitizers);
#   - Windows: from build/windows (Release) under Wine, in a prefix of their own
#     (build/bench-wineprefix) that this script makes fresh, seeds as a real PC
#     at 1x and 10x (and with 20,000 services), and removes at the end.
# Needs an X display for the Wine part; without one it runs itself on a private Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KOLVARI_BENCH_DISPLAY:-}" ]; then
  KOLVARI_BENCH_DISPLAY=1 exec "$root/scripts/with-display.sh" bash "$0" "$@"
fi
out="$root/build"
jobs=$(nproc)

bash "$root/scripts/setup.sh" >/dev/null
(cd "$root" && cmake --preset bench-native >/dev/null && cmake --build --preset bench-native >/dev/null)
# The Windows tree is already optimised and without sanitizers; it only needs the benchmarks switched on.
(cd "$root" && cmake --preset windows -DKOLVARI_BENCHMARKS=ON >/dev/null)
cmake --build "$out/windows" -j "$jobs" --target benchmarks >/dev/null

native="$out/bench-native/bench"
for b in benchmark_workload inventory_bench workbook_bench json_bench fleet_bench; do
  echo "== bench_$b (native, Release)"
  "$native/bench_$b"
done

prefix="$out/bench-wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap finish EXIT
bash "$root/tests/wine/make-prefix.sh" "$prefix" >/dev/null
wine_bench() {
  local b="$1"
  shift
  echo "== bench_$b $* (Wine)"
  # As the tests start it (tests/wine/wine-run.sh.in): without address-space
  # randomisation, which otherwise now and then ends a new process at once.
  setarch -R wine "$out/windows/bench/bench_$b.exe" "$@"
}
# Lets the prefix's wineserver end (saving the registry): the next program
# starts a fresh one, whose service manager reads the services seeded since.
restart_prefix() { wineserver -w; }

# The probe groups, the console and start-up on the prefix as Wine makes it.
wine_bench hardware_bench
wine_bench inventory_bench
wine_bench security_bench
wine_bench log_flood
KOLVARI_EXE="$out/windows/kolvari.exe" wine_bench startup
# The Autostart and Software sheets' cost against a build without them, given
# as KOLVARI_BASE_EXE (e.g. an earlier release's kolvari.exe): 100 values and
# 50 tasks naming 20 files with 500 programs, and ten times that.
if [ -n "${KOLVARI_BASE_EXE:-}" ]; then
  for size in "100 50 20 7 500" "1000 500 200 7 5000"; do
    # shellcheck disable=SC2086
    KOLVARI_EXE="$out/windows/kolvari.exe" KOLVARI_STUB="$out/windows/tests/wine/kolvari_stub.exe" \
      KOLVARI_SIGNED="$out/windows/kolvari_signed.exe" wine_bench autostart_bench $size
  done
fi

# A real PC and ten times one: Uninstall entries, extensions, Run values, services.
for scale in 1 10; do
  setarch -R wine "$out/windows/bench/bench_seed_prefix.exe" $((300 * scale)) $((50 * scale)) $((10 * scale)) $((200 * scale))
  restart_prefix
  wine_bench full_scan "${scale}x"
  KOLVARI_EXE="$out/windows/kolvari.exe" wine_bench unattended_bench
  KOLVARI_EXE="$out/windows/kolvari.exe" wine_bench console_bench
  wine_bench services_bench
done
setarch -R wine "$out/windows/bench/bench_seed_prefix.exe" 3000 500 100 20000
restart_prefix
wine_bench services_bench
