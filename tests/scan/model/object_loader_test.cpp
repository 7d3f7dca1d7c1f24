/*
 * Checks how model text becomes a mesh, and how a whole folder of model, material and picture
 * files is loaded onto a scene object. The mesh tests call PopulateMesh directly, on the reader's
 * output or on records built in code, and expect ModelError for bad records. The loader tests
 * share a fixture that writes files into a temporary folder, calls Load, and then looks at the
 * components on the object and at the captured log. A failed Load shows up there as isLoaded being
 * false plus one error line, not as an exception.
 */
#include "scan/model/object_loader.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/renderer.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>

namespace {

using tazo::FileReader;
using tazo::ObjectLoader;

// The second argument is a count, not an end: range(6, 9) gives 6 to 14. Consecutive runs suffice
// as expected index lists because each face corner gets a vertex of its own.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t count) {
  std::vector<std::uint32_t> r(count);
  std::iota(r.begin(), r.end(), from);
  return r;
}

// Ends with a slash because callers append a file name directly.
std::string data_dir() { return std::string(TAZO_SOURCE_DIR) + "/tests/scan/model/data/"; }

TEST(PopulateMesh, ThreeVertexFile) {
  const auto mesh =
      ObjectLoader::PopulateMesh(FileReader::ParseObjectFile("v 0 0 0\nv 1 0 0\nv 0 2 0\nf 1 2 3\n"));
  EXPECT_EQ(mesh->name(), "default");
  EXPECT_EQ(mesh->vertices(), (std::vector<engine::Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}));
  // The text has no "vn" or "vt" lines and no colours, yet each attribute list still has one
  // default entry per vertex. The missing colour has 0 as its fourth component, while a colour
  // read from a "v" line gets 1 there.
  EXPECT_EQ(mesh->normals(), std::vector<engine::Vec3>(3));
  EXPECT_EQ(mesh->uv(), std::vector<engine::Vec2>(3));
  EXPECT_EQ(mesh->colors(), std::vector<engine::Color>(3, engine::Color{0, 0, 0, 0}));
  ASSERT_EQ(mesh->sub_mesh_count(), 1u);
  EXPECT_EQ(mesh->triangles(0), range(0, 3));
  EXPECT_EQ(mesh->index_format(), render::IndexFormat::UInt16);
  // x runs from 0 to 1 and y from 0 to 2. Extents are half the size, so they equal the centre here
  // only because the box starts at the origin.
  EXPECT_EQ(mesh->bounds().center, (engine::Vec3{0.5f, 1, 0}));
  EXPECT_EQ(mesh->bounds().extents, (engine::Vec3{0.5f, 1, 0}));
}

TEST(PopulateMesh, CornersNeverShareVerticesAndTakeTheirOwnAttributes) {
  const auto mesh =
      ObjectLoader::PopulateMesh(FileReader::ParseObjectFile("v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\n"
                                                             "vt 0.5 0.25\nvn 1 0 0\nvn 0 1 0\nvn 0 0 1\n"
                                                             "f 1//3 2/1/1 1/1/2\n"));
  // Corner 0 has an empty texture part although the file has "vt" lines.
  EXPECT_EQ(mesh->vertices(), (std::vector<engine::Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}));
  // The corners name normals 3, 1 and 2, so the "vn" lines are expected in that order. Corners 0
  // and 2 share position 1 but differ in normal, which merging them would lose.
  EXPECT_EQ(mesh->normals(), (std::vector<engine::Vec3>{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(mesh->uv(), (std::vector<engine::Vec2>{{0, 0}, {0.5f, 0.25f}, {0.5f, 0.25f}}));
  // A colour has no index of its own and follows the position: corners 0 and 2 both use the first
  // "v" line and are both red.
  EXPECT_EQ(mesh->colors(), (std::vector<engine::Color>{{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}}));
}

TEST(PopulateMesh, GroupsBecomeConsecutiveTriangleLists) {
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\n";
  for (int i = 0; i < 2; ++i) text += "f 1 2 3\n";
  text += "usemtl b\n";
  for (int i = 0; i < 3; ++i) text += "f 3 2 1\n";
  // A group without faces must still give a sub-mesh, an empty one, or the sub-mesh count would no
  // longer match the groups.
  text += "usemtl c\n";
  const auto mesh = ObjectLoader::PopulateMesh(FileReader::ParseObjectFile(text));
  ASSERT_EQ(mesh->sub_mesh_count(), 3u);
  EXPECT_EQ(mesh->triangles(0), range(0, 6));
  // The two faces of the first group use up indices 0 to 5, so the second list starts at 6 and its
  // three faces end at 14, for 15 vertices in total.
  EXPECT_EQ(mesh->triangles(1), range(6, 9));
  EXPECT_TRUE(mesh->triangles(2).empty());
  EXPECT_EQ(mesh->vertex_count(), 15u);
}

struct FormatCase {
  std::string name;
  std::size_t faces;
  render::IndexFormat format;
};

class PopulateMeshIndexFormat : public ::testing::TestWithParam<FormatCase> {};

// Exactly 65536 corners cannot come from "f" lines of three corners each; the two counts
// around it can.
TEST_P(PopulateMeshIndexFormat, SwitchesAt65536Corners) {
  FileReader::ObjectFile obj;
  obj.v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // One group in which each corner is position 1. Indices count from 1, and 0 marks an absent
  // texture or normal part.
  obj.f.emplace_back(3 * GetParam().faces, FileReader::Corner{1, 0, 0});
  const auto mesh = ObjectLoader::PopulateMesh(obj);
  EXPECT_EQ(mesh->index_format(), GetParam().format);
  EXPECT_EQ(mesh->vertex_count(), 3 * GetParam().faces);
  const auto t = mesh->triangles(0);
  ASSERT_EQ(t.size(), 3 * GetParam().faces);
  // The last index is 65534 in the first case and 65537 in the second. The latter does not fit in
  // 16 bits, so an index cut to that width would show here as 1.
  EXPECT_EQ(t.back(), 3 * GetParam().faces - 1);
}

INSTANTIATE_TEST_SUITE_P(Corners, PopulateMeshIndexFormat,
                         ::testing::ValuesIn(std::vector<FormatCase>{
                             {"Corners65535", 21845, render::IndexFormat::UInt16},
                             {"Corners65538", 21846, render::IndexFormat::UInt32},
                         }),
                         [](const auto& c) { return c.param.name; });

// The reason is only a part of the text that ModelError::reason() must contain.
struct RecordErrorCase {
  std::string name;
  FileReader::ObjectFile obj;
  std::string reason;
};

class PopulateMeshError : public ::testing::TestWithParam<RecordErrorCase> {};

// Records built in code have not passed the reader's checks.
TEST_P(PopulateMeshError, RefusesBadRecords) {
  try {
    ObjectLoader::PopulateMesh(GetParam().obj);
    // Reached only when nothing was thrown. FAIL() records the failure and returns, so the handler
    // below does not see it.
    FAIL() << "no error";
  } catch (const tazo::ModelError& e) {
    EXPECT_NE(e.reason().find(GetParam().reason), std::string::npos) << e.what();
  }
}

// Builds one face group over three positions, with at most one normal and one texture coordinate.
// Valid position indices are therefore 1 to 3, and the only valid index for the other two is 1.
// Corners are written as position, texture, normal.
FileReader::ObjectFile record(std::vector<FileReader::Corner> corners, bool normals = false, bool uv = false,
                              std::size_t colours = 0) {
  FileReader::ObjectFile obj;
  obj.v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  if (normals) obj.vn = {{0, 0, 1}};
  if (uv) obj.vt = {{0, 0}};
  // Zero means that the record has no colours. With 2, positions 1 and 2 have a colour and
  // position 3 has none, which is the index the error names.
  obj.vc.resize(colours);
  obj.f.push_back(std::move(corners));
  return obj;
}

// An absent normal is an error once the record has normals: in NormalZero only the second corner
// lacks one. An absent texture part is accepted even when there are texture coordinates, as the
// corner test above shows with its "1//3".
INSTANTIATE_TEST_SUITE_P(
    Records, PopulateMeshError,
    ::testing::ValuesIn(std::vector<RecordErrorCase>{
        {"PositionZero", record({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), "position index 0"},
        {"PositionPastTheEnd", record({{1, 0, 0}, {4, 0, 0}, {2, 0, 0}}), "position index 4"},
        {"NormalZero", record({{1, 0, 1}, {2, 0, 0}, {3, 0, 1}}, true), "normal index 0"},
        {"TexCoordPastTheEnd", record({{1, 2, 0}, {2, 0, 0}, {3, 0, 0}}, false, true),
         "texture-coordinate index 2"},
        {"ColoursOnSomeVerticesOnly", record({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, false, false, 2),
         "colour index 3"},
        {"NotTriangles", record({{1, 0, 0}, {2, 0, 0}}), "face group of 2 corners"},
    }),
    [](const auto& c) { return c.param.name; });

// A fresh headless engine, a scene object with a loader, and a folder of model files.
class ObjectLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    // Material files written by the tests name these pictures, so they must lie in the same
    // folder.
    for (const char* f : {"crate.png", "label.jpg"}) {
      std::filesystem::copy_file(data_dir() + f, dir_ + f, std::filesystem::copy_options::overwrite_existing);
    }
    go_ = engine::GameObject::create("Loader");
    loader_ = go_->add_component<ObjectLoader>();
  }
  // The switch is not part of the fixture, so without this it would stay off for later tests in
  // the same process.
  void TearDown() override { engine::set_console_log(true); }
  // Binary mode keeps each "\n" as one byte on every platform. The temporary stream closes at the
  // end of the statement, so the file is complete before a Load. A subfolder in the name must
  // already exist.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name, std::ios::binary) << text;
  }
  render::MeshRenderer* renderer() const { return go_->get_component<render::MeshRenderer>(); }
  // Null means either no mesh holder or a holder without a mesh. The pointer is borrowed from the
  // holder.
  render::Mesh* mesh() const {
    auto* f = go_->get_component<render::MeshFilter>();
    return f ? f->mesh.get() : nullptr;
  }

  engine::Engine engine_;
  engine::LogCapture log_;
  tazo::testing::TempFolder folder_{"tazo_model_loader"};
  // Initialised from folder_, so it must stay declared after it.
  const std::string dir_ = folder_.str();  // with the closing separator
  engine::GameObject* go_ = nullptr;
  ObjectLoader* loader_ = nullptr;
};

TEST_F(ObjectLoaderTest, RealModelLoadsWithItsTexturedMaterials) {
  // The flag is already true before any Load, so the same check after Load proves only that
  // nothing failed. The mesh and material checks show that something was loaded.
  EXPECT_TRUE(loader_->isLoaded);
  loader_->Load(data_dir(), "cube.obj");
  EXPECT_TRUE(loader_->isLoaded);
  EXPECT_EQ(loader_->directoryPath, data_dir());
  EXPECT_EQ(go_->name(), "cube");
  ASSERT_NE(mesh(), nullptr);
  // Twelve triangles of three corners each, split below into 30 and 6 indices.
  EXPECT_EQ(mesh()->vertex_count(), 36u);
  ASSERT_EQ(mesh()->sub_mesh_count(), 2u);
  EXPECT_EQ(mesh()->index_count(0), 30u);
  EXPECT_EQ(mesh()->index_count(1), 6u);
  EXPECT_EQ(mesh()->bounds().extents, (engine::Vec3{1, 1, 1}));
  ASSERT_NE(renderer(), nullptr);
  const auto& m = renderer()->materials;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]->name, "crate");
  EXPECT_EQ(m[0]->shader->name, "Standard (Specular setup)");
  ASSERT_NE(m[0]->main_texture, nullptr);
  EXPECT_EQ(m[0]->main_texture->width(), 4);
  EXPECT_EQ(m[0]->main_texture->height(), 2);
  EXPECT_EQ(m[1]->name, "label");
  ASSERT_NE(m[1]->main_texture, nullptr);
  EXPECT_EQ(m[1]->main_texture->width(), 8);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ObjectLoaderTest, TaskWaitsOneFrameAfterItsWork) {
  write("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  loader_->Load(dir_, "t.obj");
  EXPECT_TRUE(loader_->isLoaded);
  EXPECT_NE(mesh(), nullptr);
  // The mesh is in place when Load returns, but its task stays listed until the engine has made
  // one step.
  EXPECT_EQ(loader_->running_tasks(), 1u);
  engine_.step();
  EXPECT_EQ(loader_->running_tasks(), 0u);
}

TEST_F(ObjectLoaderTest, WithoutMaterialFileTheFallbackIsUsed) {
  std::filesystem::create_directories(dir_ + "sub");
  // Two ways to have no materials: a "mtllib" line naming a file that does not exist, and no such
  // line at all. Neither stops the load.
  write("sub/plain.obj", "mtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  write("sub/bare.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  for (const char* file : {"plain.obj", "bare.obj"}) {
    auto* go = engine::GameObject::create(file);
    auto* loader = go->add_component<ObjectLoader>();
    loader->Load(dir_, std::string("sub/") + file);
    ASSERT_TRUE(loader->isLoaded) << file;
    const auto& m = go->get_component<render::MeshRenderer>()->materials;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]->shader->name, "Particles/Standard Unlit");
    EXPECT_EQ(m[0]->main_texture, nullptr);
    // The object was created as "plain.obj" and is renamed to "plain": Load drops both the
    // extension and the "sub/" part.
    EXPECT_EQ(go->name(), std::filesystem::path(file).stem().string());
  }
}

TEST_F(ObjectLoaderTest, FacesBeforeTheFirstUsemtlShiftTheMaterials) {
  write("m.mtl", "newmtl a\nmap_Kd crate.png\nnewmtl b\nmap_Kd label.jpg\n");
  write("shift.obj",
        "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl a\nf 1 2 3\nf 1 2 3\n"
        "usemtl b\nf 1 2 3\n");
  loader_->Load(dir_, "shift.obj");
  ASSERT_TRUE(loader_->isLoaded);
  ASSERT_EQ(mesh()->sub_mesh_count(), 3u);
  const auto& m = renderer()->materials;
  // Material i draws sub-mesh i: "a" draws the faces before it, the last group gets none.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]->name, "a");
  EXPECT_EQ(m[1]->name, "b");
  // Sub-mesh 0 is the single face before "usemtl a", hence 3 indices. The two faces written under
  // "a" are sub-mesh 1 and are drawn with "b".
  EXPECT_EQ(mesh()->index_count(0), 3u);
}

TEST_F(ObjectLoaderTest, SwappedMapKdLinesPairByPosition) {
  // Both "map_Kd" lines stand under "second", but the n-th one goes to the n-th "newmtl":
  // label.jpg to "first" and crate.png to "second".
  write("swap.mtl", "newmtl first\nnewmtl second\nmap_Kd label.jpg\nmap_Kd crate.png\n");
  write("swap.obj",
        "mtllib swap.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl second\nf 1 2 3\nusemtl first\n"
        "f 1 2 3\nusemtl second\n");
  loader_->Load(dir_, "swap.obj");
  ASSERT_TRUE(loader_->isLoaded);
  const auto& m = renderer()->materials;
  // One entry per "usemtl" line, including the repeated "second" at the end, which has no faces.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]->name, "second");
  EXPECT_EQ(m[0]->main_texture->width(), 4);  // crate.png, the second map_Kd
  EXPECT_EQ(m[1]->name, "first");
  EXPECT_EQ(m[1]->main_texture->width(), 8);  // label.jpg
  EXPECT_NE(m[0], m[2]);                      // one material per entry
}

struct LoadErrorCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::string message;  // the error line; "{dir}" stands for the model folder
  bool has_components;  // the mesh holder and renderer were added before the stop
};

// The base fixture takes no parameter, so the parameter interface is added beside it to keep its
// SetUp and helpers.
class ObjectLoaderError : public ObjectLoaderTest, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(ObjectLoaderError, StopsWithOneErrorLine) {
  for (const auto& [name, text] : GetParam().files) write(name, text);
  loader_->Load(dir_, "model.obj");
  EXPECT_FALSE(loader_->isLoaded);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, engine::LogLevel::Error);
  std::string expected = GetParam().message;
  // Replaces each placeholder, since a message can name the folder twice, as UnreadableTexture
  // does. The 5 is the length of "{dir}".
  for (auto at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}")) {
    expected.replace(at, 5, dir_);
  }
  EXPECT_EQ(lines[0].text, expected);
  EXPECT_EQ(renderer() != nullptr, GetParam().has_components);
  // When the load stops after the renderer was added, no partly filled material list may be left
  // on it.
  if (renderer()) {
    EXPECT_TRUE(renderer()->materials.empty());
  }
  // A stopped loader ignores every later call.
  write("good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  loader_->Load(dir_, "good.obj");
  EXPECT_FALSE(loader_->isLoaded);
  // One mesh holder is left from the failed load, or none if it stopped earlier. The second call
  // must neither add another nor log a line.
  EXPECT_EQ(go_->get_components<render::MeshFilter>().size(), GetParam().has_components ? 1u : 0u);
  EXPECT_EQ(log_.lines().size(), 1u);
}

const std::string kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

INSTANTIATE_TEST_SUITE_P(
    Violations, ObjectLoaderError,
    ::testing::ValuesIn(std::vector<LoadErrorCase>{
        {"MissingFile", {}, "Model not loaded: {dir}model.obj: file not found", false},
        {"UnreadableNumber",
         {{"model.obj", "v 0 0 0\nv 1 O 0\n"}},
         "Model not loaded: {dir}model.obj line 2: cannot read the number \"O\"",
         false},
        {"IndexOutOfRange",
         {{"model.obj", kTri + "f 1 2 7\n"}},
         "Model not loaded: {dir}model.obj line 4: position index 7 out of range (3 \"v\" lines)",
         false},
        {"IndexZero",
         {{"model.obj", kTri + "f 0 2 3\n"}},
         "Model not loaded: {dir}model.obj line 4: corner without a position index",
         false},
        {"TwoCorners",
         {{"model.obj", kTri + "f 1 2\n"}},
         "Model not loaded: {dir}model.obj line 4: \"f\" line with fewer than three corners",
         false},
        {"UndeclaredUsemtl",
         {{"model.obj", "mtllib m.mtl\n" + kTri + "usemtl a\nf 1 2 3\nusemtl nope\nf 1 2 3\n"},
          {"m.mtl", "newmtl a\nmap_Kd crate.png\n"}},
         "Model not loaded: {dir}model.obj line 7: material \"nope\" is not declared in \"m.mtl\"",
         true},
        {"MissingTexture",
         {{"model.obj", "mtllib m.mtl\n" + kTri + "usemtl b\nf 1 2 3\n"},
          {"m.mtl", "newmtl a\nmap_Kd crate.png\n\nnewmtl b\nmap_Kd gone.png\n"}},
         "Model not loaded: {dir}m.mtl line 5: texture file \"{dir}gone.png\" not found",
         true},
        {"UnreadableTexture",
         {{"model.obj", "mtllib m.mtl\n" + kTri + "usemtl a\nf 1 2 3\n"},
          {"m.mtl", "newmtl a\nmap_Kd m.mtl\n"}},
         "Model not loaded: {dir}m.mtl line 2: texture file \"{dir}m.mtl\": not a PNG or JPEG picture",
         true},
    }),
    [](const auto& c) { return c.param.name; });

}  // namespace
