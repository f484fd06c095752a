#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DLUMERAN_TESTS=OFF -DLUMERAN_BENCHMARKS=OFF
cmake --build build -j"$(nproc)" --target lumeran
exec ./build/lumeran
