#!/usr/bin/env bash
# Bounded libFuzzer run of the OBJ/MTL readers and the mesh they feed, seeded with the test
# models. TAZO_FUZZ_SECONDS (default 30) sets the run time. An input of at most 64 KiB that
# makes the loader ask for more than 64 MiB at once counts as a finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-30}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_model -j "${TAZO_JOBS:-$(nproc)}" >/dev/null

corpus="$build/corpus-model"
mkdir -p "$corpus"
cp fuzz/model/seeds/* tests/scan/model/data/*.obj tests/scan/model/data/*.mtl "$corpus"/

"$build/fuzz/model/fuzz_model" "$corpus" -max_total_time="$seconds" -max_len=65536 \
  -malloc_limit_mb=64 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/model-" 2>&1 | tail -n 15
