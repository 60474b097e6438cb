#!/usr/bin/env bash
# Installs the Windows cross build's tools and cross-builds the third-party libraries, from
# Debian's own source packages, as static archives into a cache folder that later runs reuse.
#
#   scripts/windows/deps.sh            build the libraries when the cache lacks them
#   scripts/windows/deps.sh --prefix   only print the folder they are (or will be) in
#
# The cache is $MORVELTA_WIN_CACHE (default ~/.cache/morvelta-win)/<hash of this script>/: a
# change to this script builds a fresh set beside the old one. <that>/prefix/.done marks a
# complete set. MORVELTA_WIN_JOBS sets the parallel compile jobs (default: 4 at most).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

cache_root="${MORVELTA_WIN_CACHE:-$HOME/.cache/morvelta-win}"
hash="$(cat "$here/deps.sh" "$here/debian-packages.txt" "$root/cmake/mingw-w64-x86_64.cmake" |
  sha256sum | cut -c1-12)"
work="$cache_root/$hash"
prefix="$work/prefix"

if [ "${1:-}" = "--prefix" ]; then
  echo "$prefix"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# --- the cross compiler, Wine, NSIS and the tools that build the libraries ---------------------
mapfile -t wanted < <(grep -v '^\s*#' "$here/debian-packages.txt" | sed 's/\s*$//' | grep -v '^$')
missing=()
for pkg in "${wanted[@]}"; do
  case "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" in
    *"install ok installed"*) ;;
    *) missing+=("$pkg") ;;
  esac
done
updated=0
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Instalando pacotes: ${missing[*]}"
  $SUDO apt-get update -qq
  updated=1
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

if [ -f "$prefix/.done" ]; then
  echo "Bibliotecas para Windows prontas em $prefix"
  exit 0
fi

# --- source entries for the mirrors already configured ------------------------------------------
# apt-get source needs deb-src entries; we add them for exactly the mirrors, suites and keys the
# machine's deb entries use, so nothing comes from anywhere the machine does not already trust.
has_deb_src() {
  grep -qsE '^\s*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -qsE '^\s*deb-src\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
if ! has_deb_src; then
  src_entries="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: every enabled stanza with a deb type, repeated with the deb-src type
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      $0 ~ /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ && $0 !~ /(^|\n)Enabled:[ \t]*no/ {
        n = split($0, line, "\n"); out = ""
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^Types:/) line[i] = "Types: deb-src"
          out = out line[i] "\n"
        }
        printf "%s", out
      }' <(sed 's/^Types:/Types: /' "$f") >>"$src_entries"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^\s*deb\(\s\)/deb-src\1/p' "$f" >>"$src_entries"
  done
  if [ -s "$src_entries" ]; then
    if grep -q '^Types:' "$src_entries"; then
      $SUDO install -m 644 "$src_entries" /etc/apt/sources.list.d/morvelta-deb-src.sources
    fi
    if grep -q '^deb-src' "$src_entries"; then
      grep '^deb-src' "$src_entries" >"$src_entries.list"
      $SUDO install -m 644 "$src_entries.list" /etc/apt/sources.list.d/morvelta-deb-src.list
      rm -f "$src_entries.list"
    fi
  fi
  rm -f "$src_entries"
  updated=0
fi
if [ "$updated" -eq 0 ]; then $SUDO apt-get update -qq; fi

# --- the libraries ---------------------------------------------------------------------------
triple=x86_64-w64-mingw32
export CC="$triple-gcc-posix" CXX="$triple-g++-posix" AR="$triple-gcc-ar-posix"
export RANLIB="$triple-gcc-ranlib-posix" RC="$triple-windres" STRIP="$triple-strip"
jobs="${MORVELTA_WIN_JOBS:-$(nproc)}"
if [ "$jobs" -gt 4 ] && [ -z "${MORVELTA_WIN_JOBS:-}" ]; then jobs=4; fi
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
cflags="-O2"

rm -rf "$work/src" "$work/build" "$prefix"
mkdir -p "$work/src" "$work/build" "$prefix/include" "$prefix/lib/pkgconfig"
log="$work/build.log"
: >"$log"
started=$(date +%s)

step() { echo "  $1" | tee -a "$log"; }
fail() {
  echo "Falhou: $1 (registro em $log)" >&2
  tail -n 30 "$log" >&2
  exit 1
}

# apt-get source unpacks the Debian source and applies Debian's patches (security fixes among
# them); the folder name is <package>-<upstream version>.
sources=(curl libsodium sqlite3 libdeflate expat libxlsxwriter libzip utf8proc simdjson
  nlohmann-json3 asio cpp-httplib howardhinnant-date pugixml googletest)
step "Baixando os pacotes-fonte do Debian: ${sources[*]}"
(cd "$work/src" && apt-get source -qq "${sources[@]}") >>"$log" 2>&1 || fail "apt-get source"
srcdir() {
  local d
  d=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-[0-9]*" | head -n1)
  [ -n "$d" ] || fail "fonte de $1 não encontrada"
  echo "$d"
}

# A .pc file for a library whose build does not install one.
write_pc() { # name version cflags libs [libs.private]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1 (static, for Windows)
Version: $2
Cflags: -I\${includedir} $3
Libs: -L\${libdir} $4
Libs.private: ${5:-}
EOF
}
# Static archives need a define in every user's compile (the headers otherwise declare the
# functions as DLL imports): add it to the installed .pc file's Cflags.
add_cflag() { # name flag
  sed -i "s|^Cflags:\(.*\)$|Cflags:\1 $2|" "$prefix/lib/pkgconfig/$1.pc"
}

cmake_lib() { # name source-dir [cmake options...]
  local name="$1" src="$2"
  shift 2
  cmake -S "$src" -B "$work/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DMORVELTA_WIN_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" "$@" >>"$log" 2>&1 ||
    fail "configurar $name"
  cmake --build "$work/build/$name" -j "$jobs" >>"$log" 2>&1 || fail "compilar $name"
  cmake --install "$work/build/$name" >>"$log" 2>&1 || fail "instalar $name"
}

# zlib: Debian's mingw package; its headers and static archive are copied into the prefix so the
# prefix's pkg-config never sees the sysroot's import library (libz.dll.a).
step "zlib"
sysroot="/usr/$triple"
cp "$sysroot/include/zlib.h" "$sysroot/include/zconf.h" "$prefix/include/"
cp "$sysroot/lib/libz.a" "$prefix/lib/"
write_pc zlib "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev | sed 's/[+-].*//')" "" "-lz"

step "libsodium"
d=$(srcdir libsodium)
(cd "$d" && autoreconf -fi && ./configure --host=$triple --prefix="$prefix" --disable-shared \
  --enable-static --disable-dependency-tracking CFLAGS="$cflags" && make -j "$jobs" &&
  make install) >>"$log" 2>&1 || fail libsodium
add_cflag libsodium -DSODIUM_STATIC

# sqlite: Debian ships the full source tree; its amalgamation (one sqlite3.c) is generated by a
# native build step, then compiled for Windows.
step "sqlite3"
d=$(srcdir sqlite3)
mkdir -p "$work/build/sqlite3"
(cd "$work/build/sqlite3" && CC=gcc CXX=g++ AR=ar RANLIB=ranlib "$d/configure" --disable-tcl \
  && make sqlite3.c sqlite3.h) >>"$log" 2>&1 || fail "amalgamação do sqlite3"
(cd "$work/build/sqlite3" &&
  $CC $cflags -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -c sqlite3.c -o sqlite3.o &&
  $AR rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
  cp sqlite3.h "$d/src/sqlite3ext.h" "$prefix/include/") >>"$log" 2>&1 || fail sqlite3
write_pc sqlite3 "$(cat "$d/VERSION")" "" "-lsqlite3"

step "libdeflate"
d=$(srcdir libdeflate)
(cd "$d" && make -j "$jobs" CC="$CC" AR="$AR" CFLAGS="$cflags" libdeflatestatic.lib &&
  cp libdeflatestatic.lib "$prefix/lib/libdeflate.a" && cp libdeflate.h "$prefix/include/") \
  >>"$log" 2>&1 || fail libdeflate
write_pc libdeflate "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING\s*"\(.*\)"/\1/p' \
  "$d/libdeflate.h")" "" "-ldeflate"

# expat by autotools: the CMake build defines XML_DTD empty, and Debian's security patch tests
# "#if XML_DTD == 1".
step "expat"
d=$(srcdir expat)/expat
(cd "$d" && ./buildconf.sh && ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static \
  --without-docbook --without-examples --without-tests --disable-dependency-tracking \
  CFLAGS="$cflags" && make -j "$jobs" && make install) >>"$log" 2>&1 || fail expat
add_cflag expat -DXML_STATIC

step "curl (schannel)"
cmake_lib curl "$(srcdir curl)" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DCURL_DISABLE_LDAP=ON \
  -DENABLE_MANUAL=OFF -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
add_cflag libcurl -DCURL_STATICLIB
# curl's CMake build writes the compiler's own implicit libraries into Libs.private; the
# compiler adds those itself, in its order.
sed -i -E '/^Libs/ s/ -l(mingw32|gcc|moldname|mingwex|kernel32)\b//g' "$prefix/lib/pkgconfig/libcurl.pc"

step "libzip"
cmake_lib libzip "$(srcdir libzip)" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"

step "libxlsxwriter"
cmake_lib libxlsxwriter "$(srcdir libxlsxwriter)" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DUSE_SYSTEM_MINIZIP=OFF -DZLIB_INCLUDE_DIR="$prefix/include" \
  -DZLIB_LIBRARY="$prefix/lib/libz.a"

step "utf8proc"
cmake_lib utf8proc "$(srcdir utf8proc)" -DUTF8PROC_ENABLE_TESTING=OFF
add_cflag libutf8proc -DUTF8PROC_STATIC

step "pugixml"
cmake_lib pugixml "$(srcdir pugixml)" -DPUGIXML_BUILD_TESTS=OFF

step "simdjson"
cmake_lib simdjson "$(srcdir simdjson)" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_JUST_LIBRARY=ON \
  -DSIMDJSON_BUILD_STATIC_LIB=ON -DSIMDJSON_ENABLE_THREADS=ON

step "nlohmann-json"
cmake_lib nlohmann-json3 "$(srcdir nlohmann-json3)" -DJSON_BuildTests=OFF -DJSON_Install=ON

step "googletest"
cmake_lib googletest "$(srcdir googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
  -Dgtest_disable_pthreads=OFF

# Header-only libraries: Asio, cpp-httplib, Howard Hinnant's date.
step "asio, cpp-httplib, date"
cp -r "$(srcdir asio)/include/asio" "$(srcdir asio)/include/asio.hpp" "$prefix/include/" ||
  fail asio
d=$(srcdir cpp-httplib)
cp "$d/httplib.h" "$prefix/include/"
write_pc cpp-httplib "$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$d/httplib.h")" \
  "" "" "-lws2_32 -lcrypt32"
cp -r "$(srcdir howardhinnant-date)/include/date" "$prefix/include/"

# Every .pc file must answer from the prefix alone, with static archives only.
for pc in "$prefix"/lib/pkgconfig/*.pc "$prefix"/share/pkgconfig/*.pc; do
  [ -f "$pc" ] || continue
  name=$(basename "$pc" .pc)
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig" \
    pkg-config --static --cflags --libs "$name" >>"$log" 2>&1 || fail "pkg-config $name"
done
if find "$prefix" -name '*.dll.a' -o -name '*.dll' | grep -q .; then
  fail "uma biblioteca dinâmica entrou no prefixo: $(find "$prefix" -name '*.dll*' | head -n3)"
fi

touch "$prefix/.done"
echo "Bibliotecas para Windows prontas em $prefix ($(($(date +%s) - started)) s)"
