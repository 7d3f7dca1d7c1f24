// libFuzzer target: the OBJ reader and the mesh it feeds, and the MTL reader, on any bytes.
// A damaged file may only end in a ModelError; a record the reader accepts must give a mesh
// with one vertex per corner and sub-meshes that match its groups.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto obj = tazo::FileReader::ParseObjectFile(text, "fuzz.obj");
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
  } catch (const tazo::ModelError&) {
  }
  try {
    const auto mtl = tazo::FileReader::ParseMaterialFile(text, "fuzz.mtl");
    (void)mtl;
  } catch (const tazo::ModelError&) {
  }
  return 0;
}
