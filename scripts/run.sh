#!/usr/bin/env bash
# The app's main job: installs what is missing, builds, and runs the headless player session,
# drawing the screen after every step into build/release/screenshots (report.html there lists
# each command, its log lines and its picture). Arguments are passed to `tazo play` (see
# README); default: the shipped session. TAZO_SCREENSHOTS=DIR draws elsewhere, TAZO_SCREENSHOTS=
# (empty) draws nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build build/release -j "${TAZO_JOBS:-$(nproc)}" --target tazo
shots="${TAZO_SCREENSHOTS-build/release/screenshots}"
if [ -z "$shots" ]; then
  exec build/release/app/tazo play "$@"
fi
status=0
build/release/app/tazo play --screenshots "$shots" "$@" || status=$?
if [ -f "$shots/report.html" ]; then
  echo "run.sh: the screens of this session: open $(cd "$shots" && pwd)/report.html in a browser"
fi
exit "$status"
