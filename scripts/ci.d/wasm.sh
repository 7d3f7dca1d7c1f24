#!/usr/bin/env bash
# CI runs the WebAssembly unit tests under node as part of the test command.
set -euo pipefail
exec bash "$(dirname "$0")/../test-wasm.sh"
