#!/usr/bin/env bash
# Sets up the machine, builds nimbrel and runs it on the example catalog that ships with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target nimbrel
./build/nimbrel -version && echo "nimbrel $(grep -o '"[0-9]*"' app/command_line.h | tr -d '"') built"
