#!/usr/bin/env bash
# Recognition per frame in the browser build (wasm under node) against the native build, in one
# run and on one thread: bench_vision on the same generated test set in both, then the ratios.
#   scripts/bench-wasm-vision.sh [bench_vision options]
# Without options a reduced set (a group of 64 pictures, 200 frames, 3 tracked sequences): about
# two minutes on top of the builds. The native side is the release preset.
set -euo pipefail
cd "$(dirname "$0")/.."
args=("$@")
[ "${#args[@]}" -gt 0 ] || args=(--pictures 64 --frames 200 --sequences 3)
bash scripts/bootstrap.sh --wasm >/dev/null
export NODE_PATH=/usr/share/nodejs
jobs="${TAZO_JOBS:-$(nproc)}"

[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target bench_vision >/dev/null
opencv="$(bash scripts/wasm-opencv.sh)"
cmake --preset wasm -DTAZO_WASM_OPENCV="$opencv" >/dev/null
mkdir -p build/wasm
log=build/wasm/bench-build.log
if ! cmake --build build/wasm -j "$jobs" --target bench_vision >"$log" 2>&1; then
  grep -E "error|FAILED" "$log" | head -n 40
  exit 1
fi

# Each side twice, in turns, so that a busy moment of the machine does not fall on one side
# only; the faster of the two runs of each side counts.
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for round in 1 2; do
  build/release/bench/vision/bench_vision "${args[@]}" >"$out/native$round.txt"
  # node's flags as the wasm toolchain's test runner has them
  node --experimental-wasm-return_call --no-experimental-fetch \
    build/wasm/bench/vision/bench_vision.js "${args[@]}" >"$out/wasm$round.txt"
done
echo "== native (build/release/bench/vision/bench_vision ${args[*]})"
cat "$out/native1.txt"
echo
echo "== wasm under node $(node --version) (build/wasm/bench/vision/bench_vision.js)"
cat "$out/wasm1.txt"

# figure FILE PATTERN: the number after "PATTERN" in FILE.
figure() { sed -n "s/.*$2 \([0-9.]*\).*/\1/p" "$1" | head -n 1; }
best() {  # best SIDE PATTERN: the smaller figure of the two rounds
  local a b
  a="$(figure "$out/${1}1.txt" "$2")"
  b="$(figure "$out/${1}2.txt" "$2")"
  awk -v a="$a" -v b="$b" 'BEGIN { print (a < b ? a : b) }'
}
echo
echo "== wasm / native, the faster of two runs each"
report() {  # report LABEL PATTERN
  local n w
  n="$(best native "$2")"
  w="$(best wasm "$2")"
  awk -v l="$1" -v n="$n" -v w="$w" 'BEGIN {
    printf "%-52s native %7.2f ms  wasm %7.2f ms  ratio %.2f\n", l, n, w, (n > 0 ? w / n : 0) }'
}
report "full recognition of a frame, median" "one thread): median"
report "full recognition of a frame, p95" "one thread): median [0-9.]*, p95"
report "tracking one picture, median" "that frame): median"
report "tracker data of a picture (generate + extract)" "build:"
