// libFuzzer target: the OBJ reader and the mesh it feeds, and the MTL reader, on any bytes.
// A damaged file may only end in a ModelError; a record the reader accepts must give a mesh
// with one vertex per corner and sub-meshes that match its groups; reading in ranges must give
// what reading front to back gives.
#include "platform/engine/log.hpp"
#include "platform/render/mesh.hpp"
#include "scan/model/file_reader.hpp"
#include "scan/model/object_loader.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::set_console_log(false);
  return 0;
}

namespace {
// Cut into ranges of a few bytes, read one after another: the join must give the same record,
// or the same error, as a front-to-back read.
bool same(const tazo::FileReader::ObjectFile& a, const tazo::FileReader::ObjectFile& b) {
  return a.o == b.o && a.mtllib == b.mtllib && a.usemtl == b.usemtl && a.v == b.v && a.vn == b.vn &&
         a.vt == b.vt && a.f == b.f && a.vc == b.vc;
}

void check_ranges(std::string_view text, const tazo::FileReader::ObjectFile* whole,
                  const tazo::ModelError* error) {
  tazo::detail::ReadOptions cut;
  cut.parallel_min_bytes = 0;
  cut.min_range_bytes = 1;
  cut.max_threads = 4;
  cut.ranges_on_calling_thread = true;
  try {
    const auto ranges = tazo::detail::parse_object_text(text, "fuzz.obj", cut);
    if (!whole || !same(*whole, ranges)) __builtin_trap();
  } catch (const tazo::ModelError& e) {
    if (!error || e.line() != error->line() || e.reason() != error->reason()) __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto obj = tazo::FileReader::ParseObjectFile(text, "fuzz.obj");
    check_ranges(text, &obj, nullptr);
    const auto mesh = tazo::ObjectLoader::PopulateMesh(obj);
    std::size_t corners = 0;
    if (mesh->sub_mesh_count() != obj.f.size()) __builtin_trap();
    for (std::size_t g = 0; g < obj.f.size(); ++g) {
      if (mesh->index_count(g) != obj.f[g].size()) __builtin_trap();
      for (auto i : mesh->triangles(g)) {
        if (i != corners++) __builtin_trap();
      }
    }
    if (mesh->vertex_count() != corners || mesh->normals().size() != corners ||
        mesh->uv().size() != corners || mesh->colors().size() != corners) {
      __builtin_trap();
    }
  } catch (const tazo::ModelError& e) {
    if (e.file() == "fuzz.obj") check_ranges(text, nullptr, &e);
  }
  try {
    const auto mtl = tazo::FileReader::ParseMaterialFile(text, "fuzz.mtl");
    (void)mtl;
  } catch (const tazo::ModelError&) {}
  return 0;
}
