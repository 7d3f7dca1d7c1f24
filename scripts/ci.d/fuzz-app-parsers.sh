#!/usr/bin/env bash
# Bounded libFuzzer run over the app's smaller parsers (tracker data, recorded sessions,
# content packs, game-server answers, session scripts). TAZO_FUZZ_SECONDS (default 20).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-20}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_app_parsers -j "${TAZO_JOBS:-$(nproc)}" >/dev/null
corpus="$build/corpus-app-parsers"
mkdir -p "$corpus"
cp fuzz/app_parsers/seeds/* "$corpus"/
"$build/fuzz/app_parsers/fuzz_app_parsers" "$corpus" -max_total_time="$seconds" -max_len=65536 \
  -malloc_limit_mb=256 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/app-parsers-" 2>&1 | tail -n 12
