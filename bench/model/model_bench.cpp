// Model loading throughput: our reader (on one thread, and as it runs by default: in ranges on
// several threads for big files) and the whole construction against tinyobjloader and a plain
// read of the same file, on a generated grid of about two million triangles and on a small one.
// Peak memory is measured in a child process per loader.
//   bench_model [--benchmark_filter=...]
#include "testing/model_generator.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/renderer.hpp"
#include "scan/model/file_reader.hpp"
#include "scan/model/object_loader.hpp"

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using tazo::bench::GeneratedModel;

struct Models {
  std::string folder;
  GeneratedModel large, small;
  ~Models() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

Models& models() {
  static Models m = [] {
    Models out;
    char tmpl[] = "/tmp/tazo_model_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    out.folder = tmpl;
    out.large = tazo::bench::write_grid_model(out.folder, "large", 1001, 8);  // 2,000,000 triangles
    out.small = tazo::bench::write_grid_model(out.folder, "small", 33, 4);    // 2,048 triangles
    return out;
  }();
  return m;
}

const GeneratedModel& model(const benchmark::State& state) {
  return state.range(0) ? models().large : models().small;
}

void set_throughput(benchmark::State& state, const GeneratedModel& m) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(m.bytes) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(m.bytes / 1000) + " kB, " + std::to_string(m.triangles) + " triangles");
}

// The limit: read the file through a reused buffer and find every line end.
std::size_t plain_read(const std::string& path) {
  static std::vector<char> buffer(1 << 18);
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::size_t lines = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    const char* p = buffer.data();
    const char* end = p + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++p;
      ++lines;
    }
  }
  ::close(fd);
  return lines;
}

std::size_t tinyobj_load(const std::string& path) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str(), true)) {
    std::abort();
  }
  return attrib.vertices.size() + shapes.size();
}

std::size_t read_object_file(const std::string& path) {
  const auto obj = tazo::FileReader::ReadObjectFile(path);
  return obj.v.size() + obj.f.size();
}

// The same reader kept to the calling thread, whatever the file's size.
std::size_t read_object_file_one_thread(const std::string& path) {
  tazo::detail::ReadOptions options;
  options.max_threads = 1;
  const auto obj = tazo::detail::read_object_file(path, options);
  return obj.v.size() + obj.f.size();
}

// The generated models name an MTL file that does not exist, so the construction takes the
// fallback material and decodes no texture.
struct World {
  World() { engine::set_console_log(false); }
  engine::Engine engine;
};

std::size_t construct_model(World& world, const std::string& path) {
  auto* go = engine::GameObject::create("model");
  auto* loader = go->add_component<tazo::ObjectLoader>();
  const auto file = std::filesystem::path(path);
  loader->Load(file.parent_path().string() + "/", file.filename().string());
  if (!loader->isLoaded) std::abort();
  const auto n = go->get_component<render::MeshFilter>()->mesh->vertex_count();
  engine::destroy(go);
  world.engine.step();  // reclaims the destroyed object
  return n;
}

void BM_PlainRead(benchmark::State& state) {
  const auto& m = model(state);
  for (auto _ : state) benchmark::DoNotOptimize(plain_read(m.obj_path));
  set_throughput(state, m);
}

void BM_TinyObjLoader(benchmark::State& state) {
  const auto& m = model(state);
  for (auto _ : state) benchmark::DoNotOptimize(tinyobj_load(m.obj_path));
  set_throughput(state, m);
}

void BM_ReadObjectFile(benchmark::State& state) {
  const auto& m = model(state);
  for (auto _ : state) benchmark::DoNotOptimize(read_object_file(m.obj_path));
  set_throughput(state, m);
}

void BM_ReadObjectFileOneThread(benchmark::State& state) {
  const auto& m = model(state);
  for (auto _ : state) benchmark::DoNotOptimize(read_object_file_one_thread(m.obj_path));
  set_throughput(state, m);
}

void BM_ConstructModel(benchmark::State& state) {
  const auto& m = model(state);
  World world;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto* go = engine::GameObject::create("model");
    auto* loader = go->add_component<tazo::ObjectLoader>();
    const auto file = std::filesystem::path(m.obj_path);
    loader->Load(file.parent_path().string() + "/", file.filename().string());
    const auto t1 = std::chrono::steady_clock::now();
    if (!loader->isLoaded) std::abort();
    engine::destroy(go);
    world.engine.step();  // reclaiming the model is not part of loading it
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  set_throughput(state, m);
}

// A "Vm...:" figure of /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0) value = std::strtol(line + n, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

// Runs loader `which` once on `path` in this (fresh) process and prints how far the resident
// memory rose above what the process held before.
int peak_child(int which, const std::string& path) {
  const long before = status_kib("VmRSS:");
  switch (which) {
    case 0: benchmark::DoNotOptimize(plain_read(path)); break;
    case 1: benchmark::DoNotOptimize(tinyobj_load(path)); break;
    case 2: benchmark::DoNotOptimize(read_object_file_one_thread(path)); break;
    case 3: benchmark::DoNotOptimize(read_object_file(path)); break;
    default: {
      World world;
      benchmark::DoNotOptimize(construct_model(world, path));
    }
  }
  std::printf("%ld\n", status_kib("VmHWM:") - before);
  return 0;
}

// Peak resident memory of one load, measured in a new process so that no memory freed by an
// earlier benchmark is reused.
double child_peak_mib(int which, const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --peak-child " + std::to_string(which) + " '" + path + "'";
  std::FILE* child = ::popen(command.c_str(), "r");
  if (!child) return -1;
  long kib = -1024;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1024;
  ::pclose(child);
  return static_cast<double>(kib) / 1024.0;
}

void BM_PeakMemory(benchmark::State& state) {
  const auto& m = models().large;
  const int which = static_cast<int>(state.range(0));
  const char* names[] = {"plain read", "tinyobjloader", "ReadObjectFile one thread", "ReadObjectFile",
                         "ConstructModel"};
  double peak = 0;
  for (auto _ : state) peak = child_peak_mib(which, m.obj_path);
  state.counters["peak_MiB"] = peak;
  state.counters["file_MiB"] = static_cast<double>(m.bytes) / (1 << 20);
  state.SetLabel(names[which]);
}

}  // namespace

// Argument 1: the large model; 0: the small one.
BENCHMARK(BM_PlainRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyObjLoader)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadObjectFileOneThread)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadObjectFile)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructModel)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak-child") return peak_child(std::atoi(argv[2]), argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
