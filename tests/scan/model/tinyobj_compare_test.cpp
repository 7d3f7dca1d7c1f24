// The reader against tinyobjloader on the same files: the same attributes, the same corners in
// the same order, and every face in the group of the material that tinyobjloader gives it.
#include "testing/model_generator.hpp"
#include "scan/model/file_reader.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <filesystem>

namespace {

using tazo::FileReader;

void expect_same_as_tinyobj(const std::string& path) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
  ASSERT_TRUE(
      tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str(), false))
      << err;
  const auto obj = FileReader::ReadObjectFile(path);

  const auto same = [](const auto& ours, const std::vector<tinyobj::real_t>& theirs, std::size_t n) {
    ASSERT_EQ(ours.size() * n, theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const float* a = &ours[i].x;
      for (std::size_t k = 0; k < n; ++k) EXPECT_FLOAT_EQ(a[k], theirs[i * n + k]) << "element " << i;
    }
  };
  same(obj.v, attrib.vertices, 3);
  same(obj.vn, attrib.normals, 3);
  same(obj.vt, attrib.texcoords, 2);

  // Faces in file order with the name of their material; ours carry the group's name.
  std::vector<std::pair<FileReader::Corner, std::string>> theirs, ours;
  for (const auto& s : shapes) {
    for (std::size_t k = 0; k < s.mesh.indices.size(); ++k) {
      const auto& i = s.mesh.indices[k];
      const int m = s.mesh.material_ids[k / 3];
      theirs.push_back({{i.vertex_index + 1, i.texcoord_index + 1, i.normal_index + 1},
                        m >= 0 ? materials[static_cast<std::size_t>(m)].name : ""});
    }
  }
  const std::size_t unnamed = obj.f.size() - obj.usemtl.size();  // faces before any "usemtl"
  for (std::size_t g = 0; g < obj.f.size(); ++g) {
    for (const auto& c : obj.f[g]) ours.push_back({c, g < unnamed ? "" : obj.usemtl[g - unnamed]});
  }
  EXPECT_EQ(ours, theirs);
}

TEST(TinyObjCompare, TexturedCube) {
  expect_same_as_tinyobj(std::string(TAZO_SOURCE_DIR) + "/tests/scan/model/data/cube.obj");
}

TEST(TinyObjCompare, GeneratedGrid) {
  const tazo::testing::TempFolder folder{"tazo_model_compare"};
  const auto& dir = folder.path();
  const auto model = tazo::bench::write_grid_model(dir.string(), "grid", 40, 3);
  // Materials named in the file, so that tinyobjloader keeps the group names.
  {
    std::FILE* mtl = std::fopen((dir / "grid.mtl").c_str(), "w");
    ASSERT_NE(mtl, nullptr);
    std::fputs("newmtl material0\nnewmtl material1\nnewmtl material2\n", mtl);
    std::fclose(mtl);
  }
  expect_same_as_tinyobj(model.obj_path);
}

}  // namespace
