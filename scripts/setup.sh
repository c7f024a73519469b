#!/usr/bin/env bash
# Installs every Debian package the project needs (as root) and builds the
# Windows-side libraries (libxlsxwriter, SQLite, GoogleTest) into build/deps/mingw.
# Safe to run again: finished steps are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  libz-mingw-w64-dev
  libxlsxwriter-dev libsqlite3-dev tcl nlohmann-json3-dev libgtest-dev googletest
  wine wine64 xvfb xauth x11-utils imagemagick
  python3-openpyxl python3-jsonschema python3-fusepy dpkg-dev
  libreoffice-calc-nogui poppler-utils
)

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
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

mkdir -p "$deps"
prefix="$deps/mingw"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# libxlsxwriter for Windows, from Debian's source package of the installed version.
xlsx_version=$(dpkg-query -W -f='${source:Version}' libxlsxwriter-dev)
stamp="$prefix/.libxlsxwriter-$xlsx_version"
if [ ! -f "$stamp" ]; then
  rm -rf "$deps/src/libxlsxwriter" && mkdir -p "$deps/src/libxlsxwriter"
  (cd "$deps/src/libxlsxwriter" && apt-get source -q --download-only "libxlsxwriter=$xlsx_version" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  dsc=$(ls "$deps"/src/libxlsxwriter/*.dsc)
  # apt checked the downloaded files against the signed archive index; the
  # .dsc's own signature cannot be checked without Debian's keyring, which
  # dpkg-source would warn about: say so once instead of showing its warnings.
  echo "setup: unpacking libxlsxwriter $xlsx_version (files verified by apt; the maintainer's signature is not checked)"
  (cd "$deps/src/libxlsxwriter" && dpkg-source --no-check -x "$dsc" tree >/dev/null)
  cmake -S "$deps/src/libxlsxwriter/tree" -B "$deps/build/libxlsxwriter" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$deps/build/libxlsxwriter" >/dev/null
  cmake --install "$deps/build/libxlsxwriter" >/dev/null
  touch "$stamp"
fi

# SQLite for Windows, from Debian's source package of the installed version.
# The package holds SQLite's source tree, not its one-file amalgamation:
# SQLite's own build makes sqlite3.c from it (with tclsh, hence the tcl
# package), natively, and the file is then compiled for Windows on its own.
sqlite_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
stamp="$prefix/.sqlite3-$sqlite_version"
if [ ! -f "$stamp" ]; then
  rm -rf "$deps/src/sqlite3" "$deps/build/sqlite3" && mkdir -p "$deps/src/sqlite3" "$deps/build/sqlite3"
  (cd "$deps/src/sqlite3" && apt-get source -q --download-only "sqlite3=$sqlite_version" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  dsc=$(ls "$deps"/src/sqlite3/*.dsc)
  echo "setup: unpacking sqlite3 $sqlite_version (files verified by apt; the maintainer's signature is not checked)"
  (cd "$deps/src/sqlite3" && dpkg-source --no-check -x "$dsc" tree >/dev/null)
  (cd "$deps/build/sqlite3" && "$deps/src/sqlite3/tree/configure" --disable-tcl --disable-readline >/dev/null &&
    make sqlite3.c >/dev/null)
  # Options: no loading of extension libraries at run time (one
  # self-contained program), the rest as SQLite's defaults.
  x86_64-w64-mingw32-gcc -O2 -DSQLITE_OMIT_LOAD_EXTENSION -c "$deps/build/sqlite3/sqlite3.c" \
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
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$stamp"
fi
echo "setup: dependencies ready in $prefix"
