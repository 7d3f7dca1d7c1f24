// Encode and decode of a player record with 150 collected flags and 5 achievement flags.
// After the Google Benchmark cases, the same record is timed in Mono's BinaryFormatter and the
// ratios are printed. `--no-mono` skips the peer.
#include "account/records/extension_methodes.hpp"
#include "testing/mono_fixture.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

namespace {

using tazo::PlayerDetailInformation;

// The same record as the fixture's BenchRecord.
PlayerDetailInformation BenchRecord() {
  PlayerDetailInformation p;
  p.googleName = "Bench Player";
  auto& u = p.userDetail;
  u.email = "bench.player@example.test";
  u.googleToken = std::string(900, 't');
  u.access_token = std::string(64, 'a');
  u.keyLoginDummy = "";
  u.marker = std::vector<bool>(150);
  // Indexes 0, 3, 6 up to 147 are set, so 50 of the 150 flags are true.
  for (std::size_t i = 0; i < 150; ++i) (*u.marker)[i] = i % 3 == 0;
  u.achieve = std::vector<bool>{true, false, true, false, false};
  return p;
}

void BM_SetToByte(benchmark::State& state) {
  // Built outside the loop, so the timing covers the encoding and not the making of the record.
  const PlayerDetailInformation p = BenchRecord();
  for (auto _ : state) benchmark::DoNotOptimize(tazo::ExtensionMethodes::SetToByte(p));
}
BENCHMARK(BM_SetToByte);

void BM_ConvertByte(benchmark::State& state) {
  const nrbf::Bytes bytes = tazo::ExtensionMethodes::SetToByte(BenchRecord());
  // The bytes are encoded once beforehand. The empty record passed as the first argument is
  // constructed inside the loop, so its construction counts towards the decode time.
  for (auto _ : state)
    benchmark::DoNotOptimize(tazo::ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, bytes));
}
BENCHMARK(BM_ConvertByte);

// Keeps the ns per iteration of every case, the median when the cases are repeated.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Plain runs are kept as a fallback, and the first one for a name wins. When just the
      // aggregates are reported, none arrive here and the median below is what get() finds.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && ns.count(r.run_name.function_name) == 0)
        ns[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    // The base class still prints the usual console table; without this call the cases would run
    // silently.
    ConsoleReporter::ReportRuns(runs);
  }
  // Prefers the median over a single run. A case that did not run, for instance because a filter
  // left it out, gives 0, which main tests before dividing.
  double get(const std::string& name) const {
    auto m = median.find(name);
    if (m != median.end()) return m->second;
    auto it = ns.find(name);
    return it == ns.end() ? 0 : it->second;
  }
  std::map<std::string, double> ns, median;
};

// Reads a number from `key=value` lines: with the line `encode_ns=5120.5`, the key `encode_ns`
// gives 5120.5. The key must start the line, so `bytes` does not match a line such as
// `total_bytes=9`. A key that is absent gives 0.
double Field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool mono = true;
  bool repetitions_given = false;
  // Holds the arguments for the benchmark library, without `--no-mono`, which is this program's
  // own flag.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-mono") == 0) {
      mono = false;
      continue;
    }
    // 23 is the length of `--benchmark_repetitions`, so the flag is recognised whatever value
    // follows it.
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions_given = true;
    args.push_back(argv[i]);
  }
  // Five repetitions and their median by default, as the Mono side does.
  static char repetitions[] = "--benchmark_repetitions=5";
  // Writable static arrays, because the argument list holds `char*` and string literals are const.
  static char aggregates_only[] = "--benchmark_report_aggregates_only=true";
  if (!repetitions_given) {
    args.push_back(repetitions);
    args.push_back(aggregates_only);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  if (!mono) return 0;

  std::string out;
  int status = tazo::testing::MonoFixture::Get().run({"bench", "20000"}, &out);
  if (status != 0) {
    std::cerr << "Mono fixture failed:\n" << out;
    return 1;
  }
  // The keys must match the names the fixture prints, and the two below must match the benchmark
  // function names; a mismatch shows up as 0.
  const double mono_encode = Field(out, "encode_ns");
  const double mono_decode = Field(out, "decode_ns");
  const double ours_encode = recorder.get("BM_SetToByte");
  const double ours_decode = recorder.get("BM_ConvertByte");
  const auto ours_bytes = tazo::ExtensionMethodes::SetToByte(BenchRecord()).size();
  std::cout << "\nmedians of five rounds, same run, same record\n"
            << "record: " << ours_bytes << " bytes here, " << Field(out, "bytes") << " bytes from Mono\n"
            << "encode: ours " << ours_encode << " ns, Mono BinaryFormatter " << mono_encode << " ns, ratio "
            << (ours_encode > 0 ? mono_encode / ours_encode : 0) << "x\n"
            << "decode: ours " << ours_decode << " ns, Mono BinaryFormatter " << mono_decode << " ns, ratio "
            << (ours_decode > 0 ? mono_decode / ours_decode : 0) << "x\n";
  return 0;
}
