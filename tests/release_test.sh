#!/usr/bin/env bash
# scripts/release.sh from a clean clone of this repository (its committed
# state: what the archive takes from the sources must be committed), packaging
# the programs of the Windows build tree (building them afresh is the script's
# default, and costs minutes): unsigned, signed with a throwaway certificate,
# with a wrong password, and without a tool it needs.
#   release_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
deps=$(sed -n 's/^KOLVARI_DEPS:PATH=//p' "$build/CMakeCache.txt")
check() { /usr/bin/python3 "$source/tests/check_release.py" "$1" "$deps/include" /usr/x86_64-w64-mingw32/include "${@:2}"; }
failed() {
  echo "FAIL: $*" >&2
  exit 1
}

git clone -q --no-hardlinks "$source" "$tmp/clone"
release() { KOLVARI_RELEASE_BUILD="$build" KOLVARI_RELEASE_OUT="$tmp/$1" bash "$tmp/clone/scripts/release.sh"; }

# Unsigned, and it says so.
env -u KOLVARI_SIGN_CERT -u KOLVARI_SIGN_KEY bash -c "$(declare -f release); build='$build' tmp='$tmp' release unsigned" \
  > "$tmp/unsigned.log"
grep -q "UNSIGNED" "$tmp/unsigned.log" || failed "an unsigned release says so: $(cat "$tmp/unsigned.log")"
check "$tmp/unsigned/dist"

# Signed with a self-signed certificate whose key has a password.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Kolvari Release Test" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -passout pass:right-password 2>/dev/null
KOLVARI_SIGN_CERT="$tmp/cert.pem" KOLVARI_SIGN_KEY="$tmp/key.pem" KOLVARI_SIGN_PASS=right-password \
  release signed > "$tmp/signed.log"
grep -q "are signed with" "$tmp/signed.log" || failed "a signed release says so: $(cat "$tmp/signed.log")"
check "$tmp/signed/dist" "$tmp/cert.pem" "/CN=Kolvari Release Test"

# A wrong password stops it, saying why, with no archive made.
if KOLVARI_SIGN_CERT="$tmp/cert.pem" KOLVARI_SIGN_KEY="$tmp/key.pem" KOLVARI_SIGN_PASS=wrong \
  release wrong 2> "$tmp/wrong.log" >/dev/null; then
  failed "a wrong password was accepted"
fi
grep -q "signing kolvari.exe failed (is KOLVARI_SIGN_PASS the key's password" "$tmp/wrong.log" ||
  failed "a wrong password says so: $(cat "$tmp/wrong.log")"
[ ! -e "$tmp/wrong/dist" ] || failed "nothing is made after a failed signature"

# A missing tool stops it before anything is built, naming the tool.
mkdir "$tmp/bin"
for tool in bash sed dirname cmake ninja sha256sum python3 dpkg-query x86_64-w64-mingw32-objdump; do
  ln -s "$(command -v "$tool")" "$tmp/bin/$tool"
done
if PATH="$tmp/bin" release nozip 2> "$tmp/nozip.log" >/dev/null; then failed "it ran without zip"; fi
grep -q "the tool 'zip' is missing: run scripts/setup.sh" "$tmp/nozip.log" || failed "$(cat "$tmp/nozip.log")"
echo "release archive: unsigned, signed, wrong password and missing tool as they should be"
