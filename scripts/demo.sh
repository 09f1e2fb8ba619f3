#!/usr/bin/env bash
# Sets up the machine, builds nimbrel and runs it on the example catalog that ships with it:
# the summary, a decompile into build/demo/example.xcassets and a contact sheet web page
# (build/demo/example.sheet).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target nimbrel
./build/nimbrel -info examples/example.car
rm -rf build/demo && mkdir -p build/demo
./build/nimbrel -decompile examples/example.car -out build/demo/example
echo
echo "Decompiled into build/demo/example.xcassets:"
(cd build/demo && find example.xcassets -type f | sort)
echo
./build/nimbrel -sheet examples/example.car -out build/demo/example
echo "Open build/demo/example.sheet/index.html in a browser to see the catalog."
