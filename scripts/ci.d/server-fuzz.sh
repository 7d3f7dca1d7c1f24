#!/usr/bin/env bash
# Bounded libFuzzer runs of the game server's ID token checks and form parser.
#   TAZO_FUZZ_SECONDS (default 20) is the time for each target.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-20}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_server_id_token fuzz_server_form fuzz_server_service -j "${TAZO_JOBS:-$(nproc)}" >/dev/null

for target in id_token form service; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  echo "fuzz_server_$target: ${seconds}s"
  "$build/fuzz/server/fuzz_server_$target" "$corpus" -dict="fuzz/server/$target.dict" \
    -max_total_time="$seconds" -max_len=12000 -print_final_stats=1 2>&1 | tail -n 12
done
