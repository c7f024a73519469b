#!/usr/bin/env bash
# Configures and builds both trees: build/native (Linux, sanitizers on) and
# build/windows (mingw-w64). Pass "windows" or "native" to build one only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which="${1:-both}"
jobs=$(nproc)
# KOLVARI_BUILD_ROOT lets several working copies of the build live side by side.
out="${KOLVARI_BUILD_ROOT:-$root/build}"
if [ "$which" != windows ]; then
  cmake -S "$root" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVARI_SANITIZE=ON >/dev/null
  cmake --build "$out/native" -j "$jobs"
fi
if [ "$which" != native ]; then
  cmake -S "$root" -B "$out/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DKOLVARI_DEPS="$root/build/deps/mingw" >/dev/null
  cmake --build "$out/windows" -j "$jobs"
fi
