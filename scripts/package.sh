#!/usr/bin/env bash
# Builds the programs for the /usr prefix (preset "package": release, no tests) and their
# .deb packages, tazo and tazo-server, into build/package/packages.
#   scripts/package.sh
# Environment: TAZO_JOBS (parallel jobs, default: number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset package >/dev/null
cmake --build build/package -j "${TAZO_JOBS:-$(nproc)}"
rm -rf build/package/packages
(cd build/package && cpack -B packages >/dev/null)
ls -1 build/package/packages/*.deb
