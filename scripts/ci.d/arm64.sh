#!/usr/bin/env bash
# CI runs the AArch64 unit tests under qemu-user as part of the test command.
set -euo pipefail
exec bash "$(dirname "$0")/../test-arm64.sh"
