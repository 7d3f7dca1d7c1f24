#!/usr/bin/env bash
# The browser benchmarks, in headless Chromium (Debian's, driven by playwright-core):
#   scripts/bench-browser.sh              both parts below
#   scripts/bench-browser.sh vision [bench_vision options]
#       recognition per frame: bench_vision natively (release, one thread), its wasm build
#       under node and its page build in Chromium, in one run, with the ratios to native
#       (default set: 64 pictures, 200 frames, 3 tracked sequences; about three minutes)
#   scripts/bench-browser.sh page [--seconds S] [--link-mbit M] [--web-root OTHER_SITE]...
#       the app's page: its files' sizes (raw, gzipped, and as the server sends them), its load
#       time here and over a phone's link (default 20 Mbit/s), and the frame times of the main
#       menu and the scan scene at 540 x 960; an OTHER_SITE (a copy of an earlier build's
#       site folder) is measured beside it in the same run
set -euo pipefail
cd "$(dirname "$0")/.."
part="${1:-all}"
[ $# -gt 0 ] && shift
case "$part" in
  all | vision | page) ;;
  *) sed -n 2,12p "$0"; exit 2 ;;
esac
bash scripts/bootstrap.sh --wasm --browser >/dev/null
npm ci --prefix tests/browser --no-audit --no-fund >/dev/null
export NODE_PATH=/usr/share/nodejs
jobs="${TAZO_JOBS:-$(nproc)}"

[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target bench_vision tazo-server tazo_make_y4m >/dev/null
log=build/wasm/bench-build.log

vision() {
  local args=("$@")
  [ "${#args[@]}" -gt 0 ] || args=(--pictures 64 --frames 200 --sequences 3)
  # The recogniser's bench needs no page: the wasm build without the app's extra modules.
  cmake --preset wasm -DTAZO_WASM_OPENCV="$(bash scripts/wasm-opencv.sh | tail -n 1)" -DTAZO_WASM_APP=OFF >/dev/null
  if ! cmake --build build/wasm -j "$jobs" --target bench_vision bench_vision_web >"$log" 2>&1; then
    grep -E "error|FAILED" "$log" | head -n 40
    exit 1
  fi
  local out
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' RETURN
  # Each side twice, in turns, so that a busy moment of the machine does not fall on one side
  # only; the faster of the two runs of each side counts.
  for round in 1 2; do
    build/release/bench/vision/bench_vision "${args[@]}" >"$out/native$round.txt"
    node --experimental-wasm-return_call --no-experimental-fetch \
      build/wasm/bench/vision/bench_vision.js "${args[@]}" >"$out/node$round.txt"
    node tests/browser/bench.mjs vision --native build/release --wasm build/wasm -- "${args[@]}" >"$out/chromium$round.txt"
  done
  echo "== native (build/release/bench/vision/bench_vision ${args[*]})"
  cat "$out/native1.txt"
  echo
  echo "== wasm in headless Chromium (build/wasm/bench/vision/bench_vision_web)"
  cat "$out/chromium1.txt"

  figure() { sed -n "s/.*$2 \([0-9.]*\).*/\1/p" "$1" | head -n 1; }
  best() {
    local a b
    a="$(figure "$out/${1}1.txt" "$2")"
    b="$(figure "$out/${1}2.txt" "$2")"
    awk -v a="$a" -v b="$b" 'BEGIN { print (a < b ? a : b) }'
  }
  echo
  echo "== against native one-thread, the faster of two runs each (node $(node --version))"
  report() {
    local n w c
    n="$(best native "$2")"
    w="$(best node "$2")"
    c="$(best chromium "$2")"
    awk -v l="$1" -v n="$n" -v w="$w" -v c="$c" 'BEGIN {
      printf "%-46s native %7.2f ms  node %7.2f ms (%.2fx)  Chromium %7.2f ms (%.2fx)\n", l, n, w,
             (n > 0 ? w / n : 0), c, (n > 0 ? c / n : 0) }'
  }
  report "full recognition of a frame, median" "one thread): median"
  report "full recognition of a frame, p95" "one thread): median [0-9.]*, p95"
  report "tracking one picture, median" "that frame): median"
  report "tracker data of a picture (generate + extract)" "build:"
}

page() {
  local root
  root="$(bash scripts/test-browser.sh --print-web-root)"
  node tests/browser/bench.mjs page --native build/release --web-root "$root" "$@"
}

case "$part" in
  vision) vision "$@" ;;
  page) page "$@" ;;
  all)
    vision
    echo
    page
    ;;
esac
