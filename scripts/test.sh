#!/usr/bin/env bash
# Sets up the machine, builds nimbrel and its tests, and runs every test; then runs the tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), and gives every fuzz
# target a short run from its seeds (build-fuzz, clang; FUZZ_SECONDS per target, default 60,
# 0 to skip).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

if [ "${FUZZ_SECONDS:-60}" -gt 0 ]; then
    bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi

# The Windows program (cross-built, its tests under Wine, every mode compared with Linux) is
# built and tested by `bash scripts/windows.sh test`; it is not part of this run until the
# front end's property-list library is cross-built too.
