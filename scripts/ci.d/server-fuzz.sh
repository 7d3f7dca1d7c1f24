#!/usr/bin/env bash
# Bounded libFuzzer runs of the game server's ID token checks, form parser, protocol and
# HTTP request reader (request line, headers, chunked bodies, trailers, pipelined requests).
#   TAZO_FUZZ_SECONDS (default 20) is the time for each target.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-20}"
targets=(id_token form service http)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" $(printf -- "--target fuzz_server_%s " "${targets[@]}") -j "${TAZO_JOBS:-$(nproc)}" >/dev/null

for target in "${targets[@]}"; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  if [ -d "fuzz/server/$target-seeds" ]; then cp "fuzz/server/$target-seeds"/* "$corpus"/; fi
  echo "fuzz_server_$target: ${seconds}s"
  "$build/fuzz/server/fuzz_server_$target" "$corpus" -dict="fuzz/server/$target.dict" \
    -max_total_time="$seconds" -max_len=12000 -malloc_limit_mb=64 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/server-$target-" 2>&1 | tail -n 12
done
