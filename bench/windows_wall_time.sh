#!/usr/bin/env bash
# Wall time of -extract of every corpus catalog and -compile of every corpus source folder, by the
# Linux program and by the Windows program under Wine, one after the other on the same machine;
# then what bounds any Windows program under Wine on the same work: as many starts doing nothing
# (-version), and the same files created in the same folders by a program that does nothing else
# (bench/create_files.c, built for both systems).
#
#   NIMBREL_CORPUS=... bash bench/windows_wall_time.sh [build-windows/build/nimbrel.exe] [build/nimbrel]
set -euo pipefail
cd "$(dirname "$0")/.."
EXE=$(realpath "${1:-build-windows/build/nimbrel.exe}")
LINUX=$(realpath "${2:-build/nimbrel}")
CORPUS=${NIMBREL_CORPUS:?set NIMBREL_CORPUS to the corpus folder}
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
WINE=/usr/lib/wine/wine64
WORK=$PWD/build-windows/bench
source scripts/wine_server.sh
wine_server_hold
trap 'rm -rf "$WORK"; wine_server_release' EXIT

# Runs every extract and compile with the given launcher; prints the seconds taken.
corpus_seconds() {
    rm -rf "$WORK" && mkdir -p "$WORK"
    local start end car src n=0
    start=$(date +%s.%N)
    for car in "$CORPUS"/car/*.car; do
        n=$((n + 1))
        mkdir "$WORK/x$n" && (cd "$WORK/x$n" && "$@" -extract "$car" >/dev/null 2>&1 || true)
    done
    for src in "$CORPUS"/xcassets/*.xcassets; do
        n=$((n + 1))
        (cd "$WORK" && "$@" -compile "$src" -out "c$n/App" >/dev/null 2>&1 || true)
    done
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }' 
}

# As many runs of -version as corpus_seconds makes; prints the seconds taken.
start_seconds() {
    local start end i
    start=$(date +%s.%N)
    for ((i = 0; i < RUNS; i++)); do "$@" -version >/dev/null 2>&1 || true; done
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

# Creates as many files as each run wrote, each run's in a fresh folder; prints the seconds the
# creating took (the program's start not counted).
files_seconds() {
    local count total=0 took
    for count in "${FILE_COUNTS[@]}"; do
        rm -rf "$WORK" && mkdir -p "$WORK"
        took=$(cd "$WORK" && "$@" "$count")
        total=$(awk -v t="$total" -v d="$took" 'BEGIN { print t + d }')
    done
    printf "%.2f" "$total"
}

"$WINE" "$EXE" -version >/dev/null 2>&1 || true  # the Wine server up before timing
linux=$(corpus_seconds "$LINUX")
FILE_COUNTS=()
for out in "$WORK"/x* "$WORK"/c*; do FILE_COUNTS+=("$(find "$out" -type f | wc -l)"); done
RUNS=${#FILE_COUNTS[@]}
windows=$(corpus_seconds "$WINE" "$EXE")
TOOLS=$PWD/build-windows/bench-tools
mkdir -p "$TOOLS"
cc -O2 -o "$TOOLS/create_files" bench/create_files.c
x86_64-w64-mingw32-gcc -O2 -o "$TOOLS/create_files.exe" bench/create_files.c
linux_starts=$(start_seconds "$LINUX")
windows_starts=$(start_seconds "$WINE" "$EXE")
linux_files=$(files_seconds "$TOOLS/create_files")
windows_files=$(files_seconds "$WINE" "$TOOLS/create_files.exe")
awk -v l="$linux" -v w="$windows" -v ls="$linux_starts" -v ws="$windows_starts" \
    -v lf="$linux_files" -v wf="$windows_files" -v runs="$RUNS" 'BEGIN {
    printf "corpus -extract and -compile: Linux %.1f s, Windows under Wine %.1f s, ratio %.2f\n",
           l, w, w / l
    printf "%d starts alone: Linux %.2f s, Windows under Wine %.2f s\n", runs, ls, ws
    printf "the same files created, and nothing else: Linux %.2f s, Windows under Wine %.2f s\n",
           lf, wf
    floor = l - ls - lf + ws + wf
    printf "a Windows program as fast as the Linux one in all else: %.1f s under Wine, ratio %.2f\n",
           floor, floor / l }'
