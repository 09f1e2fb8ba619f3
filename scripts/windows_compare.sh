#!/usr/bin/env bash
# Runs every mode of the Windows program under Wine and of the Linux program on the corpus
# (NIMBREL_CORPUS: every catalog and every source folder; -dump on one catalog) and on made-up
# cases (a path past 260 characters, names with non-ASCII characters, link files, read-only
# output), and checks that standard output, standard error, exit status and every file written
# are the same, byte for byte. Each run has a fresh working folder per program; inputs are named
# by the same absolute path on both sides (Wine's drive Z: is the Unix root) and outputs by
# relative paths.
#
#   bash scripts/windows_compare.sh build-windows/build/nimbrel.exe [linux program]
#
# Known differences of the file systems, not of the program: a source folder whose Contents.json
# names a file in other letter case than the file has (Beta.png for beta.png) finds it on Windows,
# as on a Mac, and not on Linux; such folders' compile runs are reported and not counted as
# failures (KNOWN below).
#
# Allowed differences, and only in messages: the error numbers in "(errno = N)" texts, which
# are the host's (Windows: ENOTSUP 129, ENAMETOOLONG 38; Linux: 95, 36), and EACCES (13) on
# Windows where Linux reports EISDIR (21) for reading a folder as a file.
set -euo pipefail
cd "$(dirname "$0")/.."
EXE=$(realpath "$1")
LINUX=$(realpath "${2:-build/nimbrel}")
CORPUS=${NIMBREL_CORPUS:-}
WINE=/usr/lib/wine/wine64
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
WORK=$PWD/build-windows/compare
source scripts/wine_server.sh
wine_server_hold
trap wine_server_release EXIT
rm -rf "$WORK"
mkdir -p "$WORK/linux" "$WORK/windows"

if [ -z "$CORPUS" ] || [ ! -d "$CORPUS/car" ]; then
    echo "windows_compare: NIMBREL_CORPUS not set: only the made-up cases are compared"
fi

passed=0
failed=0
known=0
# Runs whose difference is the file systems' letter case (see above).
KNOWN_CASE=" compile-aupm-ios compile-macos-aupm-ios compile-add-aupm-ios "

# The Windows side's messages with its error numbers in the Linux numbering.
normalize() {
    sed -e 's/(errno = 129)/(errno = 95)/g' -e 's/(errno = 38)/(errno = 36)/g' "$1"
}

# One program's run in its own working folder: its output, messages and status beside it.
run_side() {
    local side=$1 dir=$2
    shift 2
    local status=0
    if [ "$side" = linux ]; then
        (cd "$dir" && "$LINUX" "$@" >"$dir.out" 2>"$dir.err" </dev/null) || status=$?
    else
        (cd "$dir" && "$WINE" "$EXE" "$@" >"$dir.out" 2>"$dir.err" </dev/null) || status=$?
    fi
    echo "$status" >"$dir.status"
    chmod -R u+w "$dir"
}

# Whether the arguments compile a source folder holding vector documents: the Windows build has
# no renderers (it stores the documents only, with a notice), so its catalog differs there.
draws_documents() {
    local arg
    for arg in "$@"; do
        if [[ "$arg" == *.xcassets ]] && [ -d "$arg" ] &&
            [ -n "$(find "$arg" \( -iname '*.pdf' -o -iname '*.svg' \) -print -quit)" ]; then
            return 0
        fi
    done
    return 1
}

# compare NAME SETUP ARGS...: SETUP (a shell function, or :) prepares each side's working folder.
# The two programs run side by side.
compare() {
    local name=$1 setup=$2
    shift 2
    local side
    for side in linux windows; do
        mkdir -p "$WORK/$side/$name"
        (cd "$WORK/$side/$name" && "$setup")
    done
    run_side linux "$WORK/linux/$name" "$@" &
    run_side windows "$WORK/windows/$name" "$@"
    wait
    local L=$WORK/linux/$name W=$WORK/windows/$name problems=()
    # Status 127 is Wine's loader giving up (seen once: an assertion in its exit code), a
    # "wine client error" its lost server, and a failure with nothing at all on either stream (seen
    # once: status 1, where every failing run of the program says why) a start that never reached
    # the program: not the program's answer, so that side runs once more, from a fresh folder.
    if { [ "$(cat "$W.status")" = 127 ] && [ "$(cat "$L.status")" != 127 ]; } ||
        grep -q '^wine client error' "$W.err" ||
        { [ "$(cat "$W.status")" != 0 ] && ! cmp -s "$L.status" "$W.status" &&
          [ ! -s "$W.out" ] && [ ! -s "$W.err" ]; }; then
        echo "RETRY: $name (Wine failed with status $(cat "$W.status"): $(head -c 200 "$W.err"))"
        rm -rf "$W"
        mkdir -p "$W"
        (cd "$W" && "$setup")
        run_side windows "$W" "$@"
    fi
    cmp -s "$L.status" "$W.status" || problems+=("exit status $(cat "$L.status") vs $(cat "$W.status")")
    cmp -s "$L.out" "$W.out" || problems+=("standard output")
    cmp -s "$L.err" <(normalize "$W.err") || problems+=("standard error")
    diff -r -q "$L" "$W" >/dev/null 2>&1 || problems+=("files written")
    if [ ${#problems[@]} -eq 0 ]; then
        passed=$((passed + 1))
        rm -rf "$L" "$W"
    elif draws_documents "$@"; then
        known=$((known + 1))
        echo "KNOWN: $name: ${problems[*]} (PDF or SVG documents, which only the Linux build draws)"
    elif [[ "$KNOWN_CASE" == *" $name "* ]]; then
        known=$((known + 1))
        echo "KNOWN: $name: ${problems[*]} (a name in other letter case found on Windows)"
    else
        failed=$((failed + 1))
        echo "DIFFERENT: $name ($*): ${problems[*]}"
    fi
}

# --- Made-up cases -------------------------------------------------------------------------------
SAMPLE_CAR=""
SAMPLE_SRC=""
if [ -n "$CORPUS" ] && [ -d "$CORPUS/car" ]; then
    SAMPLE_CAR=$CORPUS/car/ios-flutter-runner-v17.car
    SAMPLE_SRC=$CORPUS/xcassets/flutter-runner.xcassets
fi

# An LZFSE stream of one stored block ("bvx-", size, bytes) and the end mark "bvx$".
make_lzfse() {
    printf 'bvx-\x0c\x00\x00\x00hello, world' >data.lzfse
    printf 'bvx$' >>data.lzfse
}
make_not_lzfse() { printf 'not compressed' >data.lzfse; }
compare unlzfse-stored make_lzfse -unlzfse data.lzfse -out sub/data.bin
compare unlzfse-in-place make_lzfse -unlzfse data.lzfse
compare unlzfse-refused make_not_lzfse -unlzfse data.lzfse -out data.bin
compare missing-input : -info no-such.car
compare usage : -info
compare folder-as-input : -unlzfse .

if [ -n "$SAMPLE_CAR" ]; then
    # 300 characters of folders below the working folder.
    LONG=$(printf 'folder-%02d-with-a-longer-name/' $(seq 1 10))
    compare long-path-decompile : -decompile "$SAMPLE_CAR" -out "${LONG}Out"
    compare long-path-compile : -compile "$SAMPLE_SRC" -out "${LONG}App"
    compare non-ascii-decompile : -decompile "$SAMPLE_CAR" -out "Dossier-été-日本/Sortie"
    non_ascii_source() { cp -r "$SAMPLE_SRC" "Quellen-ü-源.xcassets"; }
    compare non-ascii-compile non_ascii_source -compile "Quellen-ü-源.xcassets" -out "Ausgabe-ß/App"
    # A link file named lnk standing for the folder real.
    link_folder() { mkdir real && printf 'real' >lnk; }
    compare link-file-decompile link_folder -decompile "$SAMPLE_CAR" -out lnk/Out
    link_source() { mkdir src && cp -r "$SAMPLE_SRC" src/real.xcassets && printf 'src/real.xcassets' >Assets.xcassets; }
    compare link-file-compile link_source -compile Assets.xcassets -out App
    read_only_folder() { mkdir ro && chmod 0555 ro; }
    compare read-only-folder-decompile read_only_folder -decompile "$SAMPLE_CAR" -out ro/Out
    # -dump writes a file for every block: one catalog, as the corpus' thousands of blocks would
    # take a minute under Wine.
    compare dump-sample : -dump "$SAMPLE_CAR"
    read_only_file() { cp "$SAMPLE_CAR" a.car && chmod 0444 a.car; }
    compare read-only-catalog-unlzfse read_only_file -unlzfse a.car -out a.car
fi

# --- The corpus ----------------------------------------------------------------------------------
if [ -n "$CORPUS" ] && [ -d "$CORPUS/car" ]; then
    for car in "$CORPUS"/car/*.car; do
        base=$(basename "$car" .car)
        compare "info-$base" : -info "$car"
        compare "list-$base" : -list "$car"
        compare "extract-$base" : -extract "$car"
        compare "decompile-$base" : -decompile "$car" -out Out
        compare "sheet-$base" : -sheet "$car" -out Out
    done
    for src in "$CORPUS"/xcassets/*.xcassets; do
        base=$(basename "$src" .xcassets)
        compare "compile-$base" : -compile "$src" -out out/App
        compare "compile-macos-$base" : -compile "$src" -out App -target_platform macosx
        existing() { cp "$SAMPLE_CAR" App.car; }
        compare "compile-add-$base" existing -compile-add "$src" -out App
    done
    # Every image of one source folder put into a catalog, to a new file and in place.
    for png in "$SAMPLE_SRC"/AppIcon.appiconset/*.png; do
        base=$(basename "$png" .png)
        compare "replace-img-$base" : -replace_img "$png" "$SAMPLE_CAR" -out New.car
    done
    copy_car() { cp "$SAMPLE_CAR" a.car; }
    compare replace-img-in-place copy_car -replace_img "$(ls "$SAMPLE_SRC"/AppIcon.appiconset/*.png | head -n 1)" a.car
fi

echo "windows_compare: $known known differences (names in other letter case, documents only Linux draws)"
echo "windows_compare: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
