#!/usr/bin/env bash
# Sets up the machine, builds nimbrel and its tests, and runs every test; then runs the tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), gives every fuzz
# target a short run from its seeds (build-fuzz, clang; FUZZ_SECONDS per target, default 15,
# 0 to skip), and last builds the Windows program and runs its tests under Wine
# (scripts/windows.sh test; NIMBREL_WINDOWS=0 skips it).
#
# Every build goes through ccache (installed by setup.sh), shared by clones in any folder (paths
# inside the tree are hashed relative to it, the working folder not at all), and the Windows
# libraries are kept in a cache outside the tree (scripts/windows.sh), so a second run, even from
# a fresh clone, compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
start=$SECONDS
stage() { echo "test: $1 done after $((SECONDS - start)) s"; }

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CACHE[@]}" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
stage "build and tests"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_SANITIZE=ON "${CACHE[@]}" >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
stage "sanitizer build and tests"

FUZZ_SECONDS=${FUZZ_SECONDS:-15}
if [ "$FUZZ_SECONDS" -gt 0 ]; then
    bash scripts/fuzz.sh "$FUZZ_SECONDS"
    stage "fuzzing"
fi

if [ "${NIMBREL_WINDOWS:-1}" != 0 ]; then
    bash scripts/windows.sh test
    stage "Windows build and tests under Wine"
fi
