#!/usr/bin/env bash
# Draws the reference pictures of the golden tests (tests/app/player/golden/*.png) with the
# dev build's `tazo render`, at the tests' half resolution. Look at every picture it writes
# before you commit it: a test compares against these and never writes them itself.
#   scripts/update-golden.sh            every state the tests use
#   scripts/update-golden.sh scan ...   only these
set -euo pipefail
cd "$(dirname "$0")/.."
states=("$@")
[ ${#states[@]} -gt 0 ] || states=(main-menu character-deck medallion-deck rarity-chooser scan unlock-popup)
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build build/dev -j "${TAZO_JOBS:-$(nproc)}" --target tazo >/dev/null
mkdir -p tests/app/player/golden
for s in "${states[@]}"; do
  build/dev/app/tazo render "$s" "tests/app/player/golden/$s.png" --width 540 --compression 9
done
echo "update-golden: look at the pictures in tests/app/player/golden before committing them"
