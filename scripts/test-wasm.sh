#!/usr/bin/env bash
# The browser build: installs emscripten and node, builds the app's libraries that need neither
# libcurl nor OpenSSL for WebAssembly with their unit tests, and runs those tests under node.
# OpenCV for wasm is kept in a cache outside the checkout (scripts/wasm-opencv.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --wasm
export NODE_PATH=/usr/share/nodejs  # emscripten's JavaScript optimiser finds acorn there
jobs="${TAZO_JOBS:-$(nproc)}"
# OpenCV for the recogniser: from the cache, or built into it (several minutes) when missing.
opencv="$(bash scripts/wasm-opencv.sh | tail -n 1)"
rm -rf build/wasm
cmake --preset wasm -DTAZO_WASM_OPENCV="$opencv" >/dev/null
# The linker warns about every binary; the log is shown only when the build fails.
if ! cmake --build build/wasm -j "$jobs" >build/wasm/build.log 2>&1; then
  grep -E "error|FAILED" build/wasm/build.log | head -n 40
  exit 1
fi
ctest --preset wasm -j "$jobs"
