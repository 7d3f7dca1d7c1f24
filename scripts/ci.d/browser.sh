#!/usr/bin/env bash
# CI: the WebAssembly build with its unit tests under node, then the app's page added to that
# same build and the tests in Chromium. Both need the one wasm build, and this file runs
# before any other wasm step (ci.d runs in name order), so the unit tests under node run here.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/test-wasm.sh
bash scripts/test-browser.sh
