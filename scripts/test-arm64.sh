#!/usr/bin/env bash
# The AArch64 tests: installs the cross toolchain, qemu-user and the arm64 -dev packages,
# cross-builds the app's libraries with their unit tests and runs them under emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --arm64
jobs="${TAZO_JOBS:-$(nproc)}"
rm -rf build/arm64
cmake --preset arm64 >/dev/null
cmake --build build/arm64 -j "$jobs"
ctest --preset arm64 -j "$jobs"
