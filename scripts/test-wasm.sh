#!/usr/bin/env bash
# The browser build: installs emscripten, node and Chromium, builds the app's libraries that
# need neither libcurl nor OpenSSL for WebAssembly with their unit tests, and runs those tests:
# under node, and those that draw (label `browser`) in headless Chromium through
# tests/browser/run-wasm-test.mjs. OpenCV and FreeType for wasm are kept in a cache outside the
# checkout (scripts/wasm-opencv.sh, scripts/wasm-freetype.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --wasm --browser
export NODE_PATH=/usr/share/nodejs  # emscripten's JavaScript optimiser finds acorn there
jobs="${TAZO_JOBS:-$(nproc)}"
# From the cache, or built into it when missing (OpenCV several minutes, FreeType seconds).
opencv="$(bash scripts/wasm-opencv.sh | tail -n 1)"
freetype="$(bash scripts/wasm-freetype.sh | tail -n 1)"
# Playwright, pinned, for the tests in the browser (it drives Debian's Chromium).
npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error >/dev/null
# The characters' models are drawn by the art generator on the build machine: those of the
# native build that the test command made first (or of the dev build), when there is one.
art=""
for dir in build/ci/assets build/dev/assets; do
  if [ -f "$dir/models/Arka/Arka.obj" ]; then art="$PWD/$dir"; break; fi
done
rm -rf build/wasm
cmake --preset wasm -DTAZO_WASM_OPENCV="$opencv" -DTAZO_WASM_FREETYPE="$freetype" \
  -DTAZO_WASM_ART="$art" >/dev/null
# The linker warns about every binary; the log is shown only when the build fails.
if ! cmake --build build/wasm -j "$jobs" >build/wasm/build.log 2>&1; then
  grep -E "error|FAILED" build/wasm/build.log | head -n 40
  exit 1
fi
ctest --preset wasm -j "$jobs"
