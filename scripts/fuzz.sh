#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz, makes their seed corpora from the test
# fixtures (and from the real catalogs of up to FUZZ_SEED_LIMIT bytes, default 256 KiB, when
# NIMBREL_CORPUS is set), and runs every target for a while, two at a time. Each run starts from
# the seeds alone, in build-fuzz/fuzz/corpus/<target>; FUZZ_KEEP_CORPUS=1 keeps what earlier runs
# found instead. Nothing here is committed.
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Fails only when a target reports a crash, hang (60 s for one input, generous for a loaded
# machine), leak, oversized allocation (1 GiB) or sanitizer error;
# the input is left in build-fuzz/fuzz/artifacts/ and the end of the target's log is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bom_store catalog lzvn bitmap png bmp symlinks inspect decompile writer json compile
                                  command_line)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 2 ] || jobs=2

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DNIMBREL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null
dir=build-fuzz/fuzz
rm -rf "$dir/seeds"
"$dir/nimbrel_fuzz_seeds" "$dir/seeds"
if [ -n "${NIMBREL_CORPUS:-}" ] && [ -d "$NIMBREL_CORPUS/car" ]; then
    for f in "$NIMBREL_CORPUS"/car/*.car; do
        [ "$(stat -c %s "$f")" -le "${FUZZ_SEED_LIMIT:-262144}" ] || continue
        for t in catalog bom_store inspect decompile; do cp "$f" "$dir/seeds/$t/"; done
    done
fi
mkdir -p "$dir/artifacts"

# Leaks inside the libraries the renderers use are theirs (tests/lsan.supp says which).
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

run_target() {
    local t=$1
    [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$dir/corpus/$t"
    mkdir -p "$dir/corpus/$t"
    if "$dir/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -timeout=60 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
        "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/$t.log" 2>&1; then
        echo "fuzz: $t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$dir/$t.log" |
            awk '{print $2}') runs in ${seconds}s, no fault"
    else
        echo "fuzz: $t: FAULT (input in $dir/artifacts/)"
        grep -v '^BOMStore_' "$dir/$t.log" | tail -n 60
        return 1
    fi
}

status=0
pids=()
for t in "${targets[@]}"; do
    run_target "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
