#!/usr/bin/env bash
# Bounded libFuzzer run of the saved-game stream reader, seeded with streams that Mono's
# BinaryFormatter writes.   TAZO_FUZZ_SECONDS (default 30) sets the run time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz  # one tree for every fuzz target: the libraries compile once
seconds="${TAZO_FUZZ_SECONDS:-30}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_nrbf -j "${TAZO_JOBS:-$(nproc)}" >/dev/null

# Seeds: the C# fixture's records assembly must carry the library name the records header names.
mono_dir="$build/nrbf-mono"
seeds="$build/nrbf-seeds"
corpus="$build/corpus-nrbf"
rm -rf "$mono_dir" "$seeds"
mkdir -p "$mono_dir" "$seeds" "$corpus"
library=$(tr '\n' ' ' < account/records/extension_methodes.hpp |
          grep -o 'kRecordsLibraryName *= *"[^"]*"' | grep -o '"[^"]*"' | tr -d '"')
assembly=${library%%,*}
version=$(printf '%s' "$library" | sed -n 's/.*Version=\([^,]*\).*/\1/p')
printf '[assembly: System.Reflection.AssemblyVersion("%s")]\n' "${version:-0.0.0.0}" > "$mono_dir/AssemblyInfo.cs"
mcs -nologo -target:library -out:"$mono_dir/$assembly.dll" testing/mono_fixture/Records.cs "$mono_dir/AssemblyInfo.cs"
mcs -nologo -out:"$mono_dir/Fixture.exe" -r:"$mono_dir/$assembly.dll" testing/mono_fixture/Fixture.cs

b64() { printf '%s' "$1" | base64 -w0; }
desc() {  # name intern googleName email googleToken access_token keyLoginDummy marker achieve
  local name=$1; shift
  printf '%s\n' "intern=$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" > "$mono_dir/$name.desc"
  args+=("$mono_dir/$name.desc" "$seeds/$name.bin")
}
args=()
flags150=A$(printf '10%.0s' $(seq 75))
desc zero 1 N N N N N N N
desc empty 1 S S S S S A A
desc start 1 "S$(b64 'Player One')" S "S$(b64 token)" N S "$flags150" N
desc shared 1 "S$(b64 same)" "S$(b64 a@b.test)" "S$(b64 same)" "S$(b64 a@b.test)" "S$(b64 same)" N A1
desc distinct 0 "S$(b64 dup)" "S$(b64 dup)" "S$(b64 dup)" N N A01 A10101
desc unicode 1 "S$(b64 'Déjà 漢字 🐉')" N N "S$(b64 при)" N A0 N
desc long 1 "S$(b64 "$(head -c 300 /dev/zero | tr '\0' x)")" N N N N N A1
mono "$mono_dir/Fixture.exe" encode "${args[@]}"
mono "$mono_dir/Fixture.exe" encode-other "$seeds/other.bin"

log="$build/nrbf-fuzz.log"
set +e
"$build/fuzz/nrbf/fuzz_nrbf" -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=8192 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/nrbf-" "$corpus" "$seeds" >"$log" 2>&1
status=$?
set -e
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
echo "fuzz-nrbf: ${runs:-?} executions in ${seconds} s, exit status $status, corpus $(ls "$corpus" | wc -l) inputs"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz-nrbf: FAILED (artifacts in $build/)" >&2
  exit 1
fi
