#!/usr/bin/env bash
# Makes the release archive dist/kolvari-{version}-win64.zip from a clean
# build of both programs: kolvari.exe, kolvaric.exe, the JSON schemas, a short
# Windows read-me, the licences of every library linked in, a CycloneDX SBOM of
# those libraries with the versions the build used, and SHA256SUMS of it all;
# dist/SHA256SUMS beside the archive covers the archive.
#
# Signing (both programs, before they are summed), when both are set:
#   KOLVARI_SIGN_CERT   the certificate (PEM or DER, with its chain)
#   KOLVARI_SIGN_KEY    its private key (PEM or DER)
#   KOLVARI_SIGN_PASS   the key's password, when it has one
#   KOLVARI_SIGN_TIMESTAMP  an RFC 3161 time-stamp server's address, optional
# Without them the programs are left unsigned, and the script says so.
#
#   KOLVARI_RELEASE_BUILD=DIR  package the programs of an existing Windows
#                              build tree instead of building afresh
#   KOLVARI_RELEASE_OUT=DIR    where dist/ goes (default: the repository's top)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${KOLVARI_RELEASE_OUT:-$root}/dist"

fail() {
  echo "release: $*" >&2
  exit 1
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || fail "the tool '$tool' is missing: run scripts/setup.sh (as root), which installs it."
  done
}

version=$(sed -n 's/^project(kolvari VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
need cmake ninja zip sha256sum python3 dpkg-query x86_64-w64-mingw32-objdump

cert="${KOLVARI_SIGN_CERT:-}"
key="${KOLVARI_SIGN_KEY:-}"
if [ -n "$cert$key" ]; then
  [ -n "$cert" ] && [ -n "$key" ] || fail "signing needs both KOLVARI_SIGN_CERT and KOLVARI_SIGN_KEY."
  [ -r "$cert" ] || fail "the certificate '$cert' (KOLVARI_SIGN_CERT) cannot be read."
  [ -r "$key" ] || fail "the key '$key' (KOLVARI_SIGN_KEY) cannot be read."
  need osslsigncode
fi

# ---- The build ---------------------------------------------------------------
deps="$root/build/deps/mingw"
if [ -n "${KOLVARI_RELEASE_BUILD:-}" ]; then
  tree=$(cd "$KOLVARI_RELEASE_BUILD" && pwd)
else
  [ -d "$deps/lib" ] || fail "the Windows libraries are not built: run scripts/setup.sh (as root) first."
  tree="$root/build/release"
  rm -rf "$tree"
  echo "release: building kolvari.exe and kolvaric.exe $version in $tree"
  cmake -S "$root" -B "$tree" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKOLVARI_DEPS="$deps" -DKOLVARI_BENCHMARKS=OFF >/dev/null
  cmake --build "$tree" --target kolvari kolvaric -j "${KOLVARI_RELEASE_JOBS:-4}" >/dev/null
fi
for program in kolvari kolvaric; do
  [ -f "$tree/$program.exe" ] || fail "$tree/$program.exe is missing: the build did not make it."
done
deps=$(sed -n 's/^KOLVARI_DEPS:PATH=//p' "$tree/CMakeCache.txt")
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$tree"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
[ -n "$deps" ] && [ -x "$cxx" ] || fail "$tree is not a configured Windows build tree."

# ---- The folder that becomes the archive ----------------------------------------
name="kolvari-$version-win64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir/schema" "$dir/licenses"
cp "$tree/kolvari.exe" "$tree/kolvaric.exe" "$dir/"
cp "$root"/schema/*.schema.json "$dir/schema/"
sed -e "s/@VERSION@/$version/" "$root/docs/windows-readme.txt" | sed -e 's/$/\r/' > "$dir/README.txt"

if [ -n "$cert" ]; then
  for program in kolvari kolvaric; do
    args=(sign -certs "$cert" -key "$key" -h sha256 -n "Kolvari IT Toolkit" -in "$dir/$program.exe"
          -out "$dir/$program.signed.exe")
    if [ -n "${KOLVARI_SIGN_PASS:-}" ]; then
      # From a file rather than the command line, where other users could read it.
      printf '%s' "$KOLVARI_SIGN_PASS" > "$stage/pass"
      chmod 600 "$stage/pass"
      args+=(-readpass "$stage/pass")
    fi
    [ -n "${KOLVARI_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$KOLVARI_SIGN_TIMESTAMP")
    if ! log=$(osslsigncode "${args[@]}" 2>&1); then
      fail "signing $program.exe failed (is KOLVARI_SIGN_PASS the key's password, and the key the certificate's?): $(echo "$log" | tail -n 3 | tr '\n' ' ')"
    fi
    mv "$dir/$program.signed.exe" "$dir/$program.exe"
  done
  rm -f "$stage/pass"
  echo "release: kolvari.exe and kolvaric.exe are signed with $cert"
else
  echo "release: kolvari.exe and kolvaric.exe are UNSIGNED (set KOLVARI_SIGN_CERT and KOLVARI_SIGN_KEY to sign them)"
fi

# ---- What is linked in: versions from the build's own headers, licences from Debian
# A macro's value as the build's compiler sees it with the build's include folders.
macro() {
  local header="$1" lang="$2" name="$3"
  printf '#include <%s>\n' "$header" | "$cxx" -x "$lang" -std=c++17 -E -dM -I"$deps/include" - 2>/dev/null |
    sed -n "s/^#define $name //p" | tr -d '"'
}
[ "$(macro xlsxwriter.h c LXW_VERSION)" ] || fail "the build's headers cannot be read with $cxx"
# Debian's mingw-w64 compilers call themselves "12-posix" (__GNUC_MINOR__ 0):
# the exact release is their package's upstream version.
gcc_package=$(dpkg-query -S "$(readlink -f "$cxx")" | cut -d: -f1)
gcc_version=$(dpkg-query -W -f='${Version}' "$gcc_package" | sed 's/-.*//')
mingw_version="$(macro _mingw_mac.h c __MINGW64_VERSION_MAJOR).$(macro _mingw_mac.h c __MINGW64_VERSION_MINOR).$(macro _mingw_mac.h c __MINGW64_VERSION_BUGFIX)"
json_version="$(macro nlohmann/json.hpp c++ NLOHMANN_JSON_VERSION_MAJOR).$(macro nlohmann/json.hpp c++ NLOHMANN_JSON_VERSION_MINOR).$(macro nlohmann/json.hpp c++ NLOHMANN_JSON_VERSION_PATCH)"
# The Debian version a library for Windows was built from (setup.sh's stamp), or an installed package's.
built_from() { ls -a "$deps" | sed -n "s/^\.$1-//p" | head -n 1; }
installed() { dpkg-query -W -f='${Version}' "$1"; }

# name|version|Debian source|Debian version|SPDX licence|package whose copyright file is the licence
components="libxlsxwriter|$(macro xlsxwriter.h c LXW_VERSION)|libxlsxwriter|$(built_from libxlsxwriter)|BSD-2-Clause AND Zlib AND MPL-2.0|libxlsxwriter-dev
zlib|$(macro zlib.h c ZLIB_VERSION)|libz-mingw-w64|$(installed libz-mingw-w64-dev)|Zlib|libz-mingw-w64-dev
simdjson|$(macro simdjson.h c++ SIMDJSON_VERSION)|simdjson|$(built_from simdjson)|Apache-2.0 OR MIT|libsimdjson-dev
sqlite|$(macro sqlite3.h c SQLITE_VERSION)|sqlite3|$(built_from sqlite3)|blessing|libsqlite3-dev
nlohmann-json|$json_version|nlohmann-json3|$(built_from nlohmann-json)|MIT|nlohmann-json3-dev
mingw-w64-runtime|$mingw_version|mingw-w64|$(installed mingw-w64-x86-64-dev)|ZPL-2.1 AND MIT AND BSD-3-Clause|mingw-w64-x86-64-dev
libstdc++|$gcc_version|gcc-mingw-w64|$(installed "$gcc_package")|GPL-3.0-or-later WITH GCC-exception-3.1|$gcc_package"
while IFS='|' read -r component v source debian licence package; do
  [ -n "$v" ] && [ -n "$debian" ] || fail "the version of $component in the build cannot be read."
  copyright="/usr/share/doc/$package/copyright"
  [ -r "$copyright" ] || fail "$copyright (the licence of $component) is missing: is $package installed?"
  cp "$copyright" "$dir/licenses/$component.txt"
done <<< "$components"

COMPONENTS="$components" VERSION="$version" /usr/bin/python3 - "$dir/sbom.cdx.json" <<'PY'
import datetime, json, os, sys, uuid
components = []
for row in os.environ["COMPONENTS"].splitlines():
    name, version, source, debian, licence, _ = row.split("|")
    components.append({
        "type": "library",
        "bom-ref": name,
        "name": name,
        "version": version,
        "description": "statically linked into kolvari.exe and kolvaric.exe",
        "licenses": [{"expression": licence}],
        "purl": f"pkg:deb/debian/{source}@{debian}?arch=source",
        "properties": [{"name": "debian:source-version", "value": debian},
                       {"name": "kolvari:license-file", "value": f"licenses/{name}.txt"}],
    })
sbom = {
    "bomFormat": "CycloneDX",
    "specVersion": "1.5",
    "serialNumber": f"urn:uuid:{uuid.uuid4()}",
    "version": 1,
    "metadata": {
        "timestamp": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "component": {"type": "application", "bom-ref": "kolvari", "name": "Kolvari IT Toolkit",
                      "version": os.environ["VERSION"]},
    },
    "components": components,
    "dependencies": [{"ref": "kolvari", "dependsOn": [c["bom-ref"] for c in components]}],
}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(sbom, f, indent=2)
    f.write("\n")
PY

(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum > SHA256SUMS)

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -r "$out/$name.zip" "$name")
(cd "$out" && sha256sum "$name.zip" > SHA256SUMS)
echo "release: $out/$name.zip"
echo "release: $out/SHA256SUMS"
