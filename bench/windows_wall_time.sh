#!/usr/bin/env bash
# Wall time of -extract of every corpus catalog and -compile of every corpus source folder, by the
# Linux program and by the Windows program under Wine, one after the other on the same machine.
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

"$WINE" "$EXE" -version >/dev/null 2>&1 || true  # the Wine server up before timing
linux=$(corpus_seconds "$LINUX")
windows=$(corpus_seconds "$WINE" "$EXE")
awk -v l="$linux" -v w="$windows" 'BEGIN {
    printf "corpus -extract and -compile: Linux %.1f s, Windows under Wine %.1f s, ratio %.2f\n",
           l, w, w / l }' 
