#!/usr/bin/env bash
# Fast incremental build and test for development: keeps build/dev between runs.
#   scripts/dev-test.sh                 build everything that changed, run every test
#   scripts/dev-test.sh FILTER          run only the tests whose name matches FILTER (a ctest regex)
#   scripts/dev-test.sh -t TARGET ...   build only these targets first (then run FILTER's tests)
# Run scripts/bootstrap.sh once before (the test command does it for you).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) targets+=(--target "$2"); shift 2 ;;
    -h|--help) sed -n 2,6p "$0"; exit 0 ;;
    *) break ;;
  esac
done
filter="${1:-}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime}"
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build build/dev -j "${TAZO_JOBS:-$(nproc)}" "${targets[@]}"
if [ -n "$filter" ]; then
  ctest --preset dev -j "${TAZO_JOBS:-$(nproc)}" -R "$filter"
else
  ctest --preset dev -j "${TAZO_JOBS:-$(nproc)}"
fi
