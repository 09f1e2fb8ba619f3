#!/usr/bin/env bash
# The Windows console program, cross-built on Debian bookworm with mingw-w64 and tested under
# Wine.
#
#   bash scripts/windows.sh          build build-windows/build/nimbrel.exe and the release zip
#   bash scripts/windows.sh test     the same, then the unit tests under Wine and the comparison
#                                    of every mode against the Linux program (scripts/windows_compare.sh)
#
# The target's libraries (libpng, libjpeg-turbo, lzfse, libplist, GoogleTest) are built from
# Debian's source packages once into a cache outside the source tree
# (${XDG_CACHE_HOME:-~/.cache}/nimbrel/windows-deps/<key>, NIMBREL_CACHE to move it), keyed by
# the recipe below, the toolchain file and the compilers, so a fresh clone finds them there and a
# change to how they are built builds them again; the program is rebuilt through ccache. zlib is
# Debian's own mingw-w64 build. Wine runs headless with its prefix in build-windows/wineprefix,
# made on the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MODE=${1:-build}
case "$MODE" in build|test) ;; *) echo "usage: $0 [build|test]" >&2; exit 2 ;; esac

OUT=$ROOT/build-windows
CACHE=${NIMBREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nimbrel}
JOBS=$(nproc 2>/dev/null || echo 2)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
# The compiler cache is shared by clones in other folders: paths inside the tree are hashed as
# relative ones, and the working folder is left out of the hash.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export WINEPREFIX=$OUT/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
WINE=/usr/lib/wine/wine64

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- Packages ------------------------------------------------------------------------------------
PACKAGES=(g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 nasm dpkg-dev ccache cmake zip groff-base
          autoconf automake libtool pkg-config)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "windows: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# --- Target libraries ----------------------------------------------------------------------------
# Source packages come through a throw-away apt configuration with deb-src lines, so the
# machine's own sources, lists and cache stay untouched. lzfse is not in bookworm: trixie's.
fetch_sources() {
    local dest=$1 T MIRROR
    T=$(mktemp -d)
    chmod 0755 "$T"
    mkdir -p "$T/lists/partial" "$T/cache/archives/partial" "$T/sources.list.d"
    MIRROR=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$MIRROR" ] || MIRROR=$(awk '$1 == "deb" && $3 ~ /^bookworm/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    if [ -z "$MIRROR" ]; then
        echo "windows: no Debian mirror found in the apt configuration" >&2
        rm -rf "$T"
        exit 1
    fi
    {
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR bookworm main"
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR trixie main"
    } > "$T/sources.list"
    local APT_OPTS=(-o "Dir::Etc::SourceList=$T/sources.list" -o "Dir::Etc::SourceParts=$T/sources.list.d"
                    -o "Dir::State::Lists=$T/lists" -o "Dir::Cache=$T/cache" -o "Acquire::Languages=none"
                    -o "APT::Sandbox::User=root")
    as_root apt-get "${APT_OPTS[@]}" -qq update
    mkdir -p "$dest"
    (cd "$dest" && apt-get "${APT_OPTS[@]}" -qq source \
        libpng1.6/bookworm libjpeg-turbo/bookworm googletest/bookworm libplist/bookworm >/dev/null)
    # The mirror may hold lzfse's upstream tarball without its Debian files (which only add
    # packaging): then the upstream tarball is what is built.
    if ! (cd "$dest" && apt-get "${APT_OPTS[@]}" -qq source lzfse/trixie >/dev/null 2>&1); then
        local orig
        orig=$(find "$dest" -maxdepth 1 -name 'lzfse_*.orig.tar.gz' | head -n 1)
        if [ -z "$orig" ]; then
            echo "windows: cannot fetch the lzfse sources" >&2
            exit 1
        fi
        mkdir -p "$dest/lzfse-upstream"
        tar -xzf "$orig" -C "$dest/lzfse-upstream" --strip-components=1
    fi
    rm -rf "$T"
}

cmake_target() {  # source folder, build folder, install prefix, options...
    local src=$1 build=$2 prefix=$3
    shift 3
    cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
    nice -n 10 cmake --build "$build" -j"$JOBS" >/dev/null
    cmake --install "$build" >/dev/null
}

# libplist's C library (what the actool front end writes property lists with), compiled straight
# from its sources like lzfse: its autotools build adds nothing the library needs. Built without
# WIN32, which would make it a DLL that initializes in DllMain; its POSIX path initializes through
# pthread_once and a constructor, which work in a static program. A pkg-config file relative to
# its own folder, so the installed folder can move.
build_plist() {  # source folder, object folder, install prefix
    local src=$1 objs=$2 prefix=$3 c objects=()
    mkdir -p "$objs" "$prefix/lib/pkgconfig" "$prefix/include"
    for c in "$src"/libcnary/node.c "$src"/libcnary/node_list.c "$src"/src/base64.c \
             "$src"/src/bytearray.c "$src"/src/hashtable.c "$src"/src/ptrarray.c "$src"/src/time64.c \
             "$src"/src/xplist.c "$src"/src/bplist.c "$src"/src/plist.c; do
        nice -n 10 ccache x86_64-w64-mingw32-gcc-posix -O2 -UWIN32 -D__LITTLE_ENDIAN__=1 \
            -I"$src/include" -I"$src/src" -I"$src/libcnary/include" -c "$c" \
            -o "$objs/$(basename "$c" .c).o"
        objects+=("$objs/$(basename "$c" .c).o")
    done
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libplist-2.0.a" "${objects[@]}"
    cp -r "$src/include/plist" "$prefix/include/"
    cat > "$prefix/lib/pkgconfig/libplist-2.0.pc" <<PC
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libplist
Description: Apple property list library (static, for Windows)
Version: $(basename "$src" | sed 's/^libplist-//')
Libs: -L\${libdir} -lplist-2.0
Cflags: -I\${includedir}
PC
}

build_deps() {  # the cache folder to fill
    local dest=$1 work stage
    mkdir -p "$(dirname "$dest")"
    work=$(mktemp -d "$dest.work.XXXXXX")
    stage=$work/deps
    echo "windows: fetching the libraries' Debian sources"
    fetch_sources "$work/src"
    local png jpeg gtest lzfse plist
    png=$(find "$work/src" -maxdepth 1 -type d -name 'libpng1.6-*')
    jpeg=$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*')
    gtest=$(find "$work/src" -maxdepth 1 -type d -name 'googletest-*')
    lzfse=$(find "$work/src" -maxdepth 1 -type d -name 'lzfse-*')
    plist=$(find "$work/src" -maxdepth 1 -type d -name 'libplist-*')

    echo "windows: building libpng, libjpeg-turbo, lzfse, libplist and GoogleTest for Windows"
    cmake_target "$png" "$work/png" "$stage" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
    cmake_target "$jpeg" "$work/jpeg" "$stage" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm
    cmake_target "$gtest" "$work/gtest" "$stage" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
    # lzfse: the library's own sources, without its command-line tool.
    mkdir -p "$work/lzfse" "$stage/lib" "$stage/include"
    local c objects=()
    for c in "$lzfse"/src/lzfse_*.c "$lzfse"/src/lzvn_*.c; do
        [ "$(basename "$c")" = lzfse_main.c ] && continue
        nice -n 10 ccache x86_64-w64-mingw32-gcc-posix -O2 -c "$c" -o "$work/lzfse/$(basename "$c" .c).o"
        objects+=("$work/lzfse/$(basename "$c" .c).o")
    done
    x86_64-w64-mingw32-ar rcs "$stage/lib/liblzfse.a" "${objects[@]}"
    cp "$lzfse/src/lzfse.h" "$stage/include/"
    build_plist "$plist" "$work/plist" "$stage"

    # The licence texts that go into the release zip.
    mkdir -p "$stage/licenses"
    cp "$png/LICENSE" "$stage/licenses/libpng.txt"
    cp "$jpeg/LICENSE.md" "$stage/licenses/libjpeg-turbo.md"
    cp "$lzfse/LICENSE" "$stage/licenses/lzfse.txt"
    cp "$plist/COPYING.LESSER" "$stage/licenses/libplist.txt"
    cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licenses/zlib.txt"
    find "$work/src" -maxdepth 1 -type d -name '*-*' -printf '%f\n' | sort > "$stage/versions.txt"
    # Complete or absent: a run that stops half-way, or another run that finished first, leaves no
    # half-filled folder under the key.
    mv -T "$stage" "$dest" 2>/dev/null || [ -f "$dest/versions.txt" ]
    rm -rf "$work"
}

# The key of the cached libraries: everything that decides what they are (the recipe above, the
# toolchain file, the compilers and tools that build them, Debian's zlib), so a change to any of
# them builds them again in a folder of their own.
DEPS_KEY=$({
    declare -f fetch_sources cmake_target build_plist build_deps
    cat "$TOOLCHAIN"
    x86_64-w64-mingw32-gcc-posix --version
    x86_64-w64-mingw32-g++-posix --version
    nasm -v
    cmake --version
    dpkg-query -W libz-mingw-w64-dev mingw-w64-common
} | sha256sum | cut -c1-16)
DEPS=$CACHE/windows-deps/$DEPS_KEY
if [ -f "$DEPS/versions.txt" ]; then
    echo "windows: target libraries found in $DEPS"
else
    build_deps "$DEPS"
fi
echo "windows: libraries ready after $SECONDS s"
# Libraries of other keys not used for 30 days go.
touch "$DEPS"
find "$CACHE/windows-deps" -mindepth 1 -maxdepth 1 -type d -mtime +30 -exec rm -rf {} + 2>/dev/null || true

# --- The program ---------------------------------------------------------------------------------
BUILD=$OUT/build
# The Linux build's optimization without its debug information: Wine maps the whole file at each
# start, and 35 MB of debug sections cost about a quarter second a run (a debugger is of little
# use under Wine anyway).
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DNIMBREL_WINDOWS_DEPS="$DEPS" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" >/dev/null
if [ "$MODE" = test ]; then
    nice -n 10 cmake --build "$BUILD" -j"$JOBS"
else
    nice -n 10 cmake --build "$BUILD" -j"$JOBS" --target nimbrel
fi
EXE=$BUILD/nimbrel.exe

# --- The release zip -----------------------------------------------------------------------------
VERSION=$(sed -n 's/^set(CPACK_PACKAGE_VERSION \(.*\))$/\1/p' CMakeLists.txt)
ZIP=$OUT/nimbrel-$VERSION-win64.zip
STAGE=$OUT/zip/nimbrel-$VERSION-win64
rm -rf "$OUT/zip" "$ZIP"
mkdir -p "$STAGE/licenses"
x86_64-w64-mingw32-strip -o "$STAGE/nimbrel.exe" "$EXE"
# The actool front end is the program under that name (it looks at the name it was started by).
cp "$STAGE/nimbrel.exe" "$STAGE/nimbrel-actool.exe"
cp README.md "$STAGE/README.md"
cp LICENSE "$STAGE/LICENSE.txt"
# The manual page as plain text, lines ended for Windows editors.
groff -t -man -Tascii -P-cbou doc/nimbrel.1 2>/dev/null | sed 's/$/\r/' > "$STAGE/nimbrel.txt"
cp "$DEPS"/licenses/* "$STAGE/licenses/"
# The runtime linked in statically: mingw-w64's CRT and winpthreads, GCC's libstdc++ and libgcc
# (GPL with the runtime library exception).
cp /usr/share/doc/mingw-w64-common/copyright "$STAGE/licenses/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$STAGE/licenses/gcc-runtime.txt"
(cd "$OUT/zip" && zip -qr -X "$ZIP" "nimbrel-$VERSION-win64")
echo "windows: $ZIP (after $SECONDS s)"

[ "$MODE" = test ] || exit 0

# --- Tests under Wine ----------------------------------------------------------------------------
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows: making the Wine prefix"
    "$WINE" wineboot -i >/dev/null 2>&1
fi
source scripts/wine_server.sh
wine_server_hold
trap wine_server_release EXIT
# Every test executable under Wine (the test CMake files leave out the two that cannot run there),
# less the cases below, which test what only a POSIX host has or does:
WINE_EXCLUDED=(
    InfoJson.ExampleParsesWithEveryRendition  # parses the output with the build machine's python3
    InfoJson.HostileNamesStayValid            # the same
    UnlzfseTest.ReplacesInputWithoutOut       # checks POSIX permission bits (0640) of the result
    CompileWalk.OrderGroupsNamespacesAndKinds # folders B and b: one folder where names ignore case
    'CompileLikeXcode.*'                      # the same: files found whatever their letter case
    ExitStatus.StrictEndsARunThatWarnedWithStatusOne  # the same, and its tree is made by a POSIX shell
    Extract.HostileNamesStayInsideTheWorkingDirectory     # names Windows refuses or alters
    Sheet.HostileNamesStayTextAndFilesStayInsideTheSheet  # (quotes, trailing dots): POSIX's case
)
# The corpus tests are left to scripts/windows_compare.sh, which runs every corpus catalog and
# folder through the Windows program and compares everything with Linux (under Wine the corpus
# tests take over ten minutes); NIMBREL_WINDOWS_CORPUS_TESTS=1 runs them too, with the corpus by its
# name on Wine's drive Z:, which the tests' own working folders (on C:) need.
WINE_CORPUS=
if [ "${NIMBREL_WINDOWS_CORPUS_TESTS:-0}" = 1 ] && [ -n "${NIMBREL_CORPUS:-}" ]; then
    WINE_CORPUS="Z:$(realpath "$NIMBREL_CORPUS")"
fi
CORPUS_SETTING=(-u NIMBREL_CORPUS -u CI)  # corpus tests are the comparison's there, even under CI
[ -z "$WINE_CORPUS" ] || CORPUS_SETTING=("NIMBREL_CORPUS=$WINE_CORPUS")
env "${CORPUS_SETTING[@]}" GTEST_FILTER="-$(IFS=:; echo "${WINE_EXCLUDED[*]}")" \
    ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
echo "windows: tests under Wine done after $SECONDS s"
# The Linux program to compare with: the normal build's (made here when it is missing).
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
nice -n 10 cmake --build build -j"$JOBS" --target nimbrel
bash scripts/windows_compare.sh "$EXE" build/nimbrel
