#!/usr/bin/env bash
# Installs every Debian package the project needs (as root) and builds the
# Windows-side libraries (libxlsxwriter, SQLite, GoogleTest) into build/deps/mingw.
# Safe to run again: finished steps are skipped, and when nothing was missing
# it prints nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  libz-mingw-w64-dev
  libxlsxwriter-dev libminizip-dev libsimdjson-dev libsqlite3-dev tcl nlohmann-json3-dev libgtest-dev googletest
  wine wine64 xvfb xauth x11-utils imagemagick
  python3-openpyxl python3-xlsxwriter python3-jsonschema python3-fusepy dpkg-dev
  libreoffice-calc-nogui poppler-utils
  zip openssl osslsigncode
  postgresql
)

changed=0  # 1 once anything was installed or built: only then is there something to say
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Debian source entries, derived from the machine's own apt source file.
enable_deb_src() {
  local out=/etc/apt/sources.list.d/kolvari-deb-src.sources
  [ -f "$out" ] && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$out"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' > /etc/apt/sources.list.d/kolvari-deb-src.list
    touch "$out"
  fi
  apt_updated=0
}

apt_updated=1
if [ ! -f /etc/apt/sources.list.d/kolvari-deb-src.sources ]; then enable_deb_src; fi
if [ ${#missing[@]} -gt 0 ] || [ "$apt_updated" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    changed=1
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

mkdir -p "$deps"
prefix="$deps/mingw"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# Debian's source package SOURCE at VERSION (that of the library installed
# natively), unpacked into $deps/src/NAME/tree:
#   unpack_debian_source NAME SOURCE VERSION
unpack_debian_source() {
  local name="$1" source="$2" version="$3"
  changed=1
  rm -rf "$deps/src/$name" "$deps/build/$name" && mkdir -p "$deps/src/$name"
  (cd "$deps/src/$name" && apt-get source -q --download-only "$source=$version" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  local dsc
  dsc=$(ls "$deps"/src/"$name"/*.dsc)
  # apt checked the downloaded files against the signed archive index; the
  # .dsc's own signature cannot be checked without Debian's keyring, which
  # dpkg-source would warn about: say so once instead of showing its warnings.
  echo "setup: unpacking $name $version (files verified by apt; the maintainer's signature is not checked)"
  (cd "$deps/src/$name" && dpkg-source --no-check -x "$dsc" tree >/dev/null)
}

# A library for Windows, static, built with CMake into the prefix from
# Debian's source package (skipped when that version is built already):
#   from_debian_source NAME SOURCE DEV-PACKAGE [CMAKE-OPTION...]
from_debian_source() {
  local name="$1" source="$2" dev="$3"
  shift 3
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$dev")
  local stamp="$prefix/.$name-$version"
  [ -f "$stamp" ] && return 0
  unpack_debian_source "$name" "$source" "$version"
  cmake -S "$deps/src/$name/tree" -B "$deps/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$deps/build/$name" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
  touch "$stamp"
}

from_debian_source libxlsxwriter libxlsxwriter libxlsxwriter-dev \
  -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
from_debian_source simdjson simdjson libsimdjson-dev -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=OFF

# SQLite for Windows, from Debian's source package of the installed version.
# The package holds SQLite's source tree, not its one-file amalgamation:
# SQLite's own build makes sqlite3.c from it (with tclsh, hence the tcl
# package), natively, and the file is then compiled for Windows on its own.
sqlite_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
stamp="$prefix/.sqlite3-$sqlite_version-fts5"
if [ ! -f "$stamp" ]; then
  unpack_debian_source sqlite3 sqlite3 "$sqlite_version"
  mkdir -p "$deps/build/sqlite3"
  (cd "$deps/build/sqlite3" && "$deps/src/sqlite3/tree/configure" --disable-tcl --disable-readline >/dev/null &&
    make sqlite3.c >/dev/null)
  # Options: no loading of extension libraries at run time (one
  # self-contained program), FTS5 (the fleet database's search by a part of
  # a program's name; Debian's own build has it), the rest as SQLite's defaults.
  x86_64-w64-mingw32-gcc -O2 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_ENABLE_FTS5 -c "$deps/build/sqlite3/sqlite3.c" \
    -o "$deps/build/sqlite3/sqlite3.o"
  mkdir -p "$prefix/lib" "$prefix/include"
  rm -f "$prefix/lib/libsqlite3.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$deps/build/sqlite3/sqlite3.o"
  cp "$deps/build/sqlite3/sqlite3.h" "$prefix/include/"
  touch "$stamp"
fi

# GoogleTest for Windows, from Debian's /usr/src/googletest.
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
stamp="$prefix/.googletest-$gtest_version"
if [ ! -f "$stamp" ]; then
  changed=1
  cmake -S /usr/src/googletest -B "$deps/build/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$deps/build/googletest" >/dev/null
  cmake --install "$deps/build/googletest" >/dev/null
  touch "$stamp"
fi
# nlohmann-json for Windows: Debian's header-only package laid out in the prefix
# as an installed package, so that find_package finds it there and nothing else
# of /usr/include reaches the Windows build.
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
stamp="$prefix/.nlohmann-json-$json_version"
if [ ! -f "$stamp" ]; then
  changed=1
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$stamp"
fi
if [ "$changed" = 1 ]; then echo "setup: dependencies ready in $prefix"; fi
