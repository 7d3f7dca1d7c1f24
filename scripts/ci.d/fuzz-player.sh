#!/usr/bin/env bash
# Bounded libFuzzer run of session scripts through the whole headless player (app, scenes and a
# game server), seeded with the shipped sessions. TAZO_FUZZ_SECONDS (default 20) sets the run time;
# an input whose session runs over 30 s of wall time counts as a finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-20}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_player -j "${TAZO_JOBS:-$(nproc)}" >/dev/null
corpus="$build/corpus-player"
mkdir -p "$corpus"
cp fuzz/player/seeds/* "$corpus"/
"$build/fuzz/player/fuzz_player" "$corpus" -dict=fuzz/player/player.dict -max_total_time="$seconds" \
  -max_len=4096 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/player-" 2>&1 |
  tail -n 12
