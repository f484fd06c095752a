#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the native
# tests through CTest (those that need a display start their own X server)
# and the pages' tests through Vitest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DLUMERAN_TESTS=ON -DLUMERAN_BENCHMARKS=ON
cmake --build build -j"$(nproc)"
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
(cd pages && npm test) || status=$?
exit $status
