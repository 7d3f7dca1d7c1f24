#!/usr/bin/env bash
# The test command: installs what is missing, builds from scratch and runs every test.
#   scripts/test.sh            native build (preset ci) and all tests
# Environment: TAZO_JOBS (parallel jobs, default: number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
python3 scripts/check-layering.py
jobs="${TAZO_JOBS:-$(nproc)}"
rm -rf build/ci
cmake --preset ci >/dev/null
cmake --build build/ci -j "$jobs"
ctest --preset ci -j "$jobs"
# Extra suites that are not ctest cases (fuzzing, cross builds) hook in here.
for extra in scripts/ci.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
