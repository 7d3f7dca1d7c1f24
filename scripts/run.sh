#!/usr/bin/env bash
# The app's main job: installs what is missing, builds, and runs the headless player session.
# Arguments are passed to `tazo play` (see README); default: the shipped session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build build/release -j "${TAZO_JOBS:-$(nproc)}" --target tazo
exec build/release/app/tazo play "$@"
