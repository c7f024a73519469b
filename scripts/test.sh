#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: the native
# suite (under AddressSanitizer and UndefinedBehaviorSanitizer) and the Wine
# suite in a fresh private prefix. Ends with CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
# One CTest run over both trees, for one summary.
cat > "$root/build/CTestTestfile.cmake" <<'CT'
subdirs("native" "windows")
CT
cd "$root/build"
exec "$root/scripts/with-display.sh" ctest --output-on-failure --timeout 1200 "$@"
