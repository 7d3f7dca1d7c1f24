#!/usr/bin/env bash
# Bounded libFuzzer run of the OBJ/MTL readers and the mesh they feed, seeded with the test
# models and with two larger than the reader's 256 KiB read block (many lines; one long line),
# so that lines cut across blocks are read too. TAZO_FUZZ_SECONDS (default 30) sets the run
# time. An input of at most 1 MiB that makes the loader ask for more than 64 MiB at once counts
# as a finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-30}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_model -j "${TAZO_JOBS:-$(nproc)}" >/dev/null

corpus="$build/corpus-model"
mkdir -p "$corpus"
cp fuzz/model/seeds/* tests/scan/model/data/*.obj tests/scan/model/data/*.mtl "$corpus"/
for i in $(seq 1200); do cat tests/scan/model/data/cube.obj; done > "$corpus/many-cubes.obj"
{ printf 'o '; head -c 300000 /dev/zero | tr '\0' n; printf '\n'; cat tests/scan/model/data/cube.obj; } \
  > "$corpus/long-name.obj"

"$build/fuzz/model/fuzz_model" "$corpus" -max_total_time="$seconds" -max_len=1048576 \
  -malloc_limit_mb=64 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/model-" 2>&1 | tail -n 15
