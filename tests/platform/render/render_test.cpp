/*
 * Checks the rules that shaders, materials, textures and meshes keep on the CPU side, without
 * drawing a frame. Shaders are looked up by exact name in a registry, and a material takes its
 * render queue from its shader unless it has one of its own. Textures and meshes are fed good and
 * bad input: a refused call has to report the reason and leave the object as it was. Mesh refusals
 * are counted in a LogCapture, which has to exist before the call it watches, while textures hand
 * their error back through a string. Tables of cases drive the checks that differ only in their
 * data.
 */
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/material.hpp"
#include "platform/render/mesh.hpp"
#include "platform/render/renderer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// The refusals these tests provoke are read from captures, not the console.
[[maybe_unused]] const bool kQuiet = (engine::set_console_log(false), true);

using engine::Vec3;
using render::IndexFormat;
using render::Mesh;

// A file that cannot be opened gives an empty vector and no error here; the test then fails at
// load_image. Binary mode keeps the bytes from being translated as text.
std::vector<std::uint8_t> read_file(const std::string& name) {
  std::ifstream in(std::string(TAZO_SOURCE_DIR) + "/tests/scan/model/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ShaderCase {
  std::string name;
  int queue;
};

class KnownShader : public ::testing::TestWithParam<ShaderCase> {};

TEST_P(KnownShader, IsFoundByNameWithItsQueue) {
  const auto shader = render::Shader::find(GetParam().name);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->name, GetParam().name);
  EXPECT_EQ(shader->render_queue, GetParam().queue);
  // Looking a name up again gives the same object, not an equal copy, so shaders can be compared
  // by pointer.
  EXPECT_EQ(render::Shader::find(GetParam().name), shader);
}

// The cases go by number, as the shader names hold spaces and slashes that a test name may not.
INSTANTIATE_TEST_SUITE_P(Registry, KnownShader,
                         ::testing::Values(ShaderCase{"Standard (Specular setup)", 2000},
                                           ShaderCase{"Particles/Standard Unlit", 3000},
                                           ShaderCase{"Unlit/Texture", 2000},
                                           ShaderCase{"Sprites/Default", 3000}));

TEST(Shader, UnknownNameGivesNoneAndAWarning) {
  engine::LogCapture log;
  EXPECT_EQ(render::Shader::find("Standard (specular setup)"), nullptr);  // names are exact
  EXPECT_TRUE(log.contains("Shader \"Standard (specular setup)\" not found"));
  // Registering makes a new name known to find, together with the queue given for it.
  render::Shader::register_shader("Custom/Occluder", 1900);
  ASSERT_NE(render::Shader::find("Custom/Occluder"), nullptr);
  EXPECT_EQ(render::Shader::find("Custom/Occluder")->render_queue, 1900);
}

// A queue set on the material outlasts a change of shader, and -1 hands the choice back to the
// shader it has by then: 2000, then 1900 through the change, then 3000.
TEST(Material, RenderQueueComesFromTheShaderUntilSet) {
  render::Material m(render::Shader::find("Standard"));
  EXPECT_EQ(m.render_queue(), 2000);
  m.set_render_queue(1900);
  EXPECT_EQ(m.render_queue(), 1900);
  m.shader = render::Shader::find("Particles/Standard Unlit");
  EXPECT_EQ(m.render_queue(), 1900);
  m.set_render_queue(-1);
  EXPECT_EQ(m.render_queue(), 3000);
  // A material made without a shader argument still answers with a queue.
  EXPECT_EQ(render::Material().render_queue(), 2000);
}

TEST(Texture, LoadsPngPixelsExactly) {
  // Starts at 1 x 1, so the load has to replace the size as well as the pixels.
  render::Texture t(1, 1);
  ASSERT_TRUE(t.load_image(read_file("crate.png")));
  ASSERT_EQ(t.width(), 4);
  ASSERT_EQ(t.height(), 2);
  ASSERT_EQ(t.pixels().size(), 4u * 2 * 4);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Four bytes per pixel, row after row. Pixel (3, 1) starts at byte (1 * 4 + 3) * 4 = 28 and
      // must read 240, 200, 0, 255.
      const auto* p = &t.pixels()[static_cast<std::size_t>((y * 4 + x) * 4)];
      EXPECT_EQ(p[0], x * 80);
      EXPECT_EQ(p[1], y * 200);
      EXPECT_EQ(p[2], (x + y) % 2 ? 255 : 0);
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(Texture, LoadsJpegWithItsSize) {
  render::Texture t;
  ASSERT_TRUE(t.load_image(read_file("label.jpg")));
  EXPECT_EQ(t.width(), 8);
  EXPECT_EQ(t.height(), 8);
  // JPEG is lossy, so the colours get a margin of 8. Alpha is exact, because the format has none
  // and the loader fills it in.
  EXPECT_NEAR(t.pixels()[0], 200, 8);
  EXPECT_NEAR(t.pixels()[1], 40, 8);
  EXPECT_EQ(t.pixels()[3], 255);
}

// `says` is a part of the expected error, not the whole text; `name` becomes the test's name, so
// it has to be unique and made of letters, digits or underscores.
struct BadImageCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string says;
};

class TextureRefuses : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(TextureRefuses, LeavesTheTextureAsItWas) {
  render::Texture t(2, 1);
  std::string error;
  EXPECT_FALSE(t.load_image(GetParam().bytes, &error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_EQ(t.width(), 2);
  EXPECT_EQ(t.height(), 1);
  // A new 2 x 1 texture is all 0xff, 2 * 1 * 4 = 8 bytes, and must still be so after the refusal.
  EXPECT_EQ(t.pixels(), std::vector<std::uint8_t>(8, 0xff));
}

// The first half of a good file: it still starts as a PNG, so it is refused as damaged and not as
// an unknown format.
std::vector<std::uint8_t> truncated_png() {
  auto b = read_file("crate.png");
  b.resize(b.size() / 2);
  return b;
}

// A PNG header that claims 9000 x 9000 pixels, and nothing after it.
std::vector<std::uint8_t> huge_png_header() {
  // With no pixel data behind the header, the message about the size has to come from a check made
  // before decoding.
  return {0x89, 'P',  'N',  'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
          0,    0x23, 0x28, 0,   0,    0x23, 0x28, 8,    6, 0, 0, 0,  0,   0,   0,   0};
}

INSTANTIATE_TEST_SUITE_P(Images, TextureRefuses,
                         ::testing::ValuesIn(std::vector<BadImageCase>{
                             {"Empty", {}, "no picture data"},
                             {"NotAnImage", {'h', 'e', 'l', 'l', 'o'}, "not a PNG or JPEG picture"},
                             {"Truncated", truncated_png(), "damaged PNG picture"},
                             {"HugeHeader", huge_png_header(), "9000 x 9000 pixels is too large"},
                         }),
                         [](const auto& c) { return c.param.name; });

// Four vertices and two sub-meshes without triangles: valid indexes are 0 to 3 and valid
// sub-meshes 0 and 1. The cases below are built around these limits.
Mesh triangle_mesh() {
  Mesh m("m");
  m.set_vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  m.set_sub_mesh_count(2);
  return m;
}

struct TrianglesCase {
  std::string name;
  std::vector<std::uint32_t> indices;
  std::size_t sub_mesh;
  bool accepted;
};

class MeshTriangles : public ::testing::TestWithParam<TrianglesCase> {};

TEST_P(MeshTriangles, AcceptsOnlyTriangleListsIntoTheVertices) {
  engine::LogCapture log;
  auto m = triangle_mesh();
  // Gives sub-mesh 0 a known list first, so that a refused call can be seen to leave it alone and
  // an accepted one to replace it.
  ASSERT_TRUE(m.set_triangles({0, 1, 2}, 0));
  EXPECT_EQ(m.set_triangles(GetParam().indices, GetParam().sub_mesh), GetParam().accepted);
  // One line for each refusal and none for a success, the setup call above included.
  EXPECT_EQ(log.lines().size(), GetParam().accepted ? 0u : 1u);
  if (GetParam().accepted) {
    EXPECT_EQ(m.triangles(GetParam().sub_mesh), GetParam().indices);
  } else {
    EXPECT_EQ(m.triangles(0), (std::vector<std::uint32_t>{0, 1, 2}));
  }
}

// The refused cases sit just past the limits: index 4 with four vertices, sub-mesh 2 of two. An
// empty list is accepted and clears the sub-mesh.
INSTANTIATE_TEST_SUITE_P(Lists, MeshTriangles,
                         ::testing::ValuesIn(std::vector<TrianglesCase>{
                             {"Replaces", {3, 2, 1, 0, 1, 2}, 0, true},
                             {"Empty", {}, 0, true},
                             {"SecondSubMesh", {1, 2, 3}, 1, true},
                             {"NotAMultipleOfThree", {0, 1}, 0, false},
                             {"PastTheVertices", {0, 1, 4}, 0, false},
                             {"NoSuchSubMesh", {0, 1, 2}, 2, false},
                         }),
                         [](const auto& c) { return c.param.name; });

// Sixteen bits reach the indexes 0 to 65535, hence 65536 vertices. One more is refused as a whole,
// not cut to fit, and the format has to be widened before the vertices are set.
TEST(Mesh, SixteenBitIndexesAddressAtMost65536Vertices) {
  engine::LogCapture log;
  Mesh m;
  m.set_vertices(std::vector<Vec3>(65536));
  EXPECT_EQ(m.vertex_count(), 65536u);
  m.set_vertices(std::vector<Vec3>(65537));
  EXPECT_EQ(m.vertex_count(), 65536u);  // refused
  m.set_index_format(IndexFormat::UInt32);
  m.set_vertices(std::vector<Vec3>(65537));
  m.set_sub_mesh_count(1);
  // 65536 is the last of the 65537 vertices and the first index that sixteen bits cannot hold, so
  // going back to UInt16 must be refused.
  ASSERT_TRUE(m.set_triangles({65536, 0, 1}, 0));
  m.set_index_format(IndexFormat::UInt16);
  EXPECT_EQ(m.index_format(), IndexFormat::UInt32);  // refused
  EXPECT_EQ(m.triangles(0), (std::vector<std::uint32_t>{65536, 0, 1}));
  EXPECT_EQ(log.lines().size(), 2u);
}

// The indexes are small enough for either format, so going to 32 bits and back must not change
// them.
TEST(Mesh, IndexesSurviveAFormatChange) {
  auto m = triangle_mesh();
  ASSERT_TRUE(m.set_triangles({3, 1, 2}, 1));
  m.set_index_format(IndexFormat::UInt32);
  EXPECT_EQ(m.triangles(1), (std::vector<std::uint32_t>{3, 1, 2}));
  m.set_index_format(IndexFormat::UInt16);
  EXPECT_EQ(m.triangles(1), (std::vector<std::uint32_t>{3, 1, 2}));
}

TEST(Mesh, NewVerticesDropWhatNoLongerFits) {
  engine::LogCapture log;
  auto m = triangle_mesh();
  m.set_normals(std::vector<Vec3>(4, Vec3{0, 0, 1}));
  m.set_uv(std::vector<engine::Vec2>(3));  // one short: refused
  EXPECT_TRUE(m.uv().empty());
  ASSERT_TRUE(m.set_triangles({0, 1, 2}, 0));
  ASSERT_TRUE(m.set_triangles({1, 2, 3}, 1));
  // Three vertices instead of four: the four normals no longer match and go. Sub-mesh 1 uses index
  // 3 and loses its whole list, while sub-mesh 0 stays within 0 to 2 and keeps its own.
  m.set_vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_TRUE(m.normals().empty());
  EXPECT_EQ(m.index_count(0), 3u);
  EXPECT_EQ(m.index_count(1), 0u);
  // The one line is from the refused uv; dropping data that no longer fits is not logged.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Mesh, BoundsEncloseEveryVertex) {
  Mesh m;
  // Without vertices the bounds are the default ones, not the leftovers of a minimum and maximum
  // search.
  m.recalculate_bounds();
  EXPECT_EQ(m.bounds(), render::Bounds{});
  m.set_vertices({{-1, 2, 3}, {3, -2, 3}, {1, 0, 5}});
  m.recalculate_bounds();
  // In x the vertices run from -1 to 3, so the centre is 1 and the extent, half the size, is 2. In
  // z they run from 3 to 5, giving 4 and 1.
  EXPECT_EQ(m.bounds().center, (Vec3{1, 0, 4}));
  EXPECT_EQ(m.bounds().extents, (Vec3{2, 2, 1}));
  EXPECT_EQ(m.bounds().min(), (Vec3{-1, -2, 3}));
}

// One numbering runs through all sub-meshes in turn. The first list uses 2, 0, 1, which become 0,
// 1, 2, so the second list 1, 2, 0 turns into 2, 0, 1.
TEST(Mesh, OptimizePutsVerticesInFirstUseOrder) {
  Mesh m;
  m.set_vertices({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  m.set_normals({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}});
  m.set_sub_mesh_count(2);
  ASSERT_TRUE(m.set_triangles({2, 0, 1}, 0));
  ASSERT_TRUE(m.set_triangles({1, 2, 0}, 1));
  m.optimize();
  // Vertex 3 is unused and goes; the others move to the order of their first use.
  EXPECT_EQ(m.vertices(), (std::vector<Vec3>{{2, 0, 0}, {0, 0, 0}, {1, 0, 0}}));
  // Each normal's y is its vertex's old index, which shows that the normals moved along with the
  // vertices.
  EXPECT_EQ(m.normals(), (std::vector<Vec3>{{0, 2, 0}, {0, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(m.triangles(0), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(m.triangles(1), (std::vector<std::uint32_t>{2, 0, 1}));
}

// The first uses already come as 0, 1, 2, 3 and no vertex is unused, so neither the vertices nor
// the indexes may change.
TEST(Mesh, OptimizeKeepsAMeshInOrder) {
  auto m = triangle_mesh();
  ASSERT_TRUE(m.set_triangles({0, 1, 2, 2, 1, 3}, 0));
  const auto before = m.vertices();
  m.optimize();
  EXPECT_EQ(m.vertices(), before);
  EXPECT_EQ(m.triangles(0), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
}

TEST(MeshRenderer, IsARendererSwitchedByItsEnabledFlag) {
  {
    // The engine comes before the object made in it, and the block ends its life with the test's
    // last check.
    engine::Engine e;
    auto* go = engine::GameObject::create("model");
    auto* r = go->add_component<render::MeshRenderer>();
    r->materials.push_back(std::make_shared<render::Material>(render::Shader::find("Standard")));
    // Asked for by the base type, so this finds a MeshRenderer only as long as it derives from
    // engine::Renderer.
    auto found = go->get_components_in_children<engine::Renderer>(false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], r);
    r->set_enabled(false);
    EXPECT_FALSE(r->enabled());
    EXPECT_EQ(r->material()->shader->name, "Standard");
  }
}

}  // namespace
