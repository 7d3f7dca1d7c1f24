// `tazo model info FILE.obj`: loads a model the way the app does and prints what the loader
// builds (mesh, sub-meshes, index format, materials and their textures), or why it stopped.
#include "app/command_registry.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/renderer.hpp"
#include "scan/model/object_loader.hpp"

#include <filesystem>
#include <iostream>
#include <memory>

namespace {

// Runs the model loader inside a throwaway engine world, with console logging off and log lines
// captured, then reports from the components the loader filled. The subcommand's callback passes
// in the path and turns the return value into the exit code: 0 after a full report, 1 when the
// loader did not finish. The report goes to standard output and captured errors or warnings go to
// standard error, so the two can be redirected apart.
int model_info(const std::string& file) {
  engine::set_console_log(false);
  engine::LogCapture log;
  engine::Engine world;
  auto* go = engine::GameObject::create("model");
  auto* loader = go->add_component<tazo::ObjectLoader>();
  const std::filesystem::path path(file);
  // The loader takes folder and file name apart, so the folder keeps its trailing slash:
  // models/coin.obj becomes "models/" and "coin.obj", while a bare coin.obj gives an empty folder.
  const std::string folder = path.has_parent_path() ? path.parent_path().string() + "/" : "";
  loader->Load(folder, path.filename().string());
  // One frame is stepped before isLoaded is read; a load not finished by then is reported as
  // failed.
  world.step();
  engine::set_console_log(true);
  if (!loader->isLoaded) {
    for (const auto& line : log.lines()) {
      if (line.level == engine::LogLevel::Error) std::cerr << line.text << "\n";
    }
    return 1;
  }
  const auto& mesh = *go->get_component<render::MeshFilter>()->mesh;
  const auto& materials = go->get_component<render::MeshRenderer>()->materials;
  std::cout << "model \"" << go->name() << "\": " << mesh.vertex_count() << " vertices, "
            << (mesh.index_format() == render::IndexFormat::UInt32 ? "32" : "16") << "-bit indexes\n";
  const auto& b = mesh.bounds();
  std::cout << "bounds: centre (" << b.center.x << ", " << b.center.y << ", " << b.center.z << "), extents ("
            << b.extents.x << ", " << b.extents.y << ", " << b.extents.z << ")\n";
  for (std::size_t i = 0; i < mesh.sub_mesh_count(); ++i) {
    const auto triangles = mesh.index_count(i) / 3;
    std::cout << "sub-mesh " << i << ": " << mesh.index_count(i) << " indexes, " << triangles
              << (triangles == 1 ? " triangle" : " triangles") << ", material ";
    // Materials pair with sub-meshes by position: with three sub-meshes and two materials,
    // sub-mesh 2 prints "none".
    if (i < materials.size()) std::cout << i << "\n";
    else std::cout << "none\n";
  }
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const auto& m = *materials[i];
    std::cout << "material " << i << ": \"" << m.name << "\", shader \""
              << (m.shader ? m.shader->name : std::string("none")) << "\", ";
    if (m.main_texture) {
      std::cout << "texture \"" << m.main_texture->name << "\" " << m.main_texture->width() << " x "
                << m.main_texture->height() << "\n";
    } else {
      std::cout << "no texture\n";
    }
  }
  for (const auto& line : log.lines()) {
    if (line.level == engine::LogLevel::Warning) std::cerr << "warning: " << line.text << "\n";
  }
  return 0;
}

}  // namespace

TAZO_COMMAND("model", [](CLI::App& root, int& exit_code) {
  auto* cmd = root.add_subcommand("model", "Model files (OBJ/MTL) as the loader reads them");
  cmd->require_subcommand(1);
  auto* info = cmd->add_subcommand("info", "Load FILE.obj and print what the loader builds, or its error");
  // Parsing happens after this setup function has returned, so the string lives on the heap and
  // the callback's copy of the pointer keeps it alive.
  auto file = std::make_shared<std::string>();
  info->add_option("file", *file, "The OBJ file")->required();
  info->callback([&exit_code, file] { exit_code = model_info(*file); });
});
