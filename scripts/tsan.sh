#!/usr/bin/env bash
# Builds nimbrel with ThreadSanitizer (build-tsan, -DNIMBREL_TSAN=ON) and runs -extract,
# -decompile, -sheet and -compile over the corpus (NIMBREL_CORPUS: car/ catalogs, xcassets/ folders, and
# each catalog's decompiled folder), each in a fresh folder. Any data race ends the run that met
# it with status 66; the script lists those runs and fails when there is one. Usage: NIMBREL_CORPUS=... bash scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
: "${NIMBREL_CORPUS:?set NIMBREL_CORPUS to the corpus folder}"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TSAN=ON -DNIMBREL_TESTS=OFF >/dev/null
cmake --build build-tsan --target nimbrel -j"$jobs" >/dev/null
tool="$PWD/build-tsan/nimbrel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
raced=()
runs=0
run() {  # name, then the tool's arguments; runs in a fresh folder
    local dir="$work/$runs"
    runs=$((runs + 1))
    mkdir -p "$dir"
    local status=0
    (cd "$dir" && "$tool" "${@:2}" >out.txt 2>err.txt) || status=$?
    if [ "$status" -eq 66 ] || grep -q "ThreadSanitizer" "$dir/err.txt"; then
        raced+=("$1")
        grep -A30 "WARNING: ThreadSanitizer" "$dir/err.txt" | head -60 >&2 || true
    fi
}
for car in "$NIMBREL_CORPUS"/car/*.car; do
    run "-extract $(basename "$car")" -extract "$car"
    run "-sheet $(basename "$car")" -sheet "$car" -out sheet
    run "-decompile $(basename "$car")" -decompile "$car" -out out
    # The decompiled folder compiled again: real catalogs hold far more PDF and SVG documents than
    # the source folders, drawn on every worker at once.
    run "-compile of decompiled $(basename "$car")" -compile "$work/$((runs - 1))/out.xcassets" -out again
done
for src in "$NIMBREL_CORPUS"/xcassets/*.xcassets; do
    run "-compile $(basename "$src")" -compile "$src" -out out
done
echo "tsan: $runs runs, ${#raced[@]} with a data race"
for r in "${raced[@]}"; do echo "  race: $r"; done
[ "${#raced[@]}" -eq 0 ]
