#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the native
# tests through CTest (those that need a display start their own X server)
# and the pages' tests through Vitest, after the checks of the code's form.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DLUMERAN_TESTS=ON -DLUMERAN_BENCHMARKS=ON
cmake --build build -j"$(nproc)"
status=0
# The code's form: C++ as .clang-format lays it out, the pages as ESLint and
# the type checker want them.
git ls-files -z 'src/*' 'tests/*' 'bench/*' 'tools/*' | grep -zE '\.(h|cpp)$' |
  xargs -0 clang-format --dry-run -Werror || status=$?
(cd pages && npm run --silent lint) || status=$?
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
(cd pages && npm test) || status=$?
exit $status
