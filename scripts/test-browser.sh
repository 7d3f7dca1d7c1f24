#!/usr/bin/env bash
# The tests in a real browser (tests/browser): the app's page, built for WebAssembly, served by
# the native tazo-server, in Debian's Chromium headless driven by playwright-core, with the
# camera fed from a clip of a medallion made for the run.
#   scripts/test-browser.sh [--suite pictures|harness|app]...   run the tests (all suites by default)
#   scripts/test-browser.sh --print-web-root                     build the page, print its folder
# Native side: the test command's build (build/ci) when there is one, else build/release; the
# page is added to the wasm build of scripts/test-wasm.sh (build/wasm) and reuses its objects.
# Screenshots and diffs of a failed comparison go to build/browser-test.
set -euo pipefail
cd "$(dirname "$0")/.."
print_root=0
if [ "${1:-}" = "--print-web-root" ]; then
  print_root=1
  shift
fi
quiet() { if [ "$print_root" -eq 1 ]; then "$@" >/dev/null; else "$@"; fi; }
quiet bash scripts/bootstrap.sh --wasm --browser
export NODE_PATH=/usr/share/nodejs
jobs="${TAZO_JOBS:-$(nproc)}"

# The native server, the clip maker and the packed assets the page carries.
native=build/ci
if [ ! -f "$native/CMakeCache.txt" ]; then
  native=build/release
  [ -f "$native/CMakeCache.txt" ] || cmake --preset release >/dev/null
fi
cmake --build "$native" -j "$jobs" --target tazo-server tazo_make_y4m tazo_packed_assets tazo_assets tazo_art \
  tazo_web_pictures >/dev/null

# The page, in the wasm build (configured here when scripts/test-wasm.sh has not made it).
opencv="$(bash scripts/wasm-opencv.sh | tail -n 1)"
wasm_args=(-DTAZO_WASM_OPENCV="$opencv" -DTAZO_WASM_APP=ON -DTAZO_WEB_ASSETS="$PWD/$native/assets"
  -DTAZO_WEB_PICTURES="$PWD/$native/web-assets/pictures")
if [ -f scripts/wasm-freetype.sh ]; then
  wasm_args+=(-DTAZO_WASM_FREETYPE="$(bash scripts/wasm-freetype.sh | tail -n 1)")
fi
# A page that does not build fails the run, but the other suites still run and say so.
page=(--web-root build/wasm/app/web/site)
log=build/wasm/page-build.log
mkdir -p build/wasm
if ! { cmake --preset wasm "${wasm_args[@]}" &&
  cmake --build build/wasm -j "$jobs" --target tazo-web; } >"$log" 2>&1; then
  grep -E "error|Error|FAILED" "$log" | head -n 40 >&2
  [ "$print_root" -eq 0 ] || exit 1
  page=(--no-page "the page did not build (see $log)")
fi
if [ "$print_root" -eq 1 ]; then
  echo "$PWD/build/wasm/app/web/site"
  exit 0
fi

npm ci --prefix tests/browser --no-audit --no-fund >/dev/null
node tests/browser/run.mjs --native "$native" "${page[@]}" --out build/browser-test "$@"
