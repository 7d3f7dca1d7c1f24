/*
 * Shows one character as three ready-made figures, standing and two poses, and switches between
 * them by the animator's state. The first enable loads all three as children, with a placeholder
 * box for any that can't be loaded; after that each frame only compares the wanted figure with the
 * one on show. figures_ keeps the standing figure first, and both the fallback and the
 * missing-model warning rely on that order.
 */
#include "scan/model/character_model.hpp"

#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/render/renderer.hpp"
#include "scan/model/object_loader.hpp"

#include <filesystem>

namespace tazo {

namespace {

// The box that stands in for a model that is not there: 5 cm, unlit magenta.
void Placeholder(engine::GameObject& g) {
  auto mesh = std::make_shared<render::Mesh>("placeholder");
  // Half the edge length. Each corner is also lifted by this much, so y runs from 0 to 0.05 and
  // the box stands on its origin instead of being centred on it.
  constexpr float h = 0.025f;
  std::vector<engine::Vec3> v;
  std::vector<std::uint32_t> idx;
  const engine::Vec3 n[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& f : n) {
    // Any axis not parallel to the face normal will do; the cross product on the next line then
    // gives the second edge direction. For the normal (1, 0, 0) these are (0, 1, 0) and (0, 0, 1).
    const engine::Vec3 u = std::abs(f.y) > 0.5f ? engine::Vec3{1, 0, 0} : engine::Vec3{0, 1, 0};
    const engine::Vec3 w{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
    // Faces share no corners, so each adds four vertices. The second face starts at 4 and gets the
    // triangles 4, 5, 6 and 4, 6, 7.
    const auto base = static_cast<std::uint32_t>(v.size());
    for (auto [a, b] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}})
      v.push_back((f + u * a + w * b) * h + engine::Vec3{0, h, 0});
    idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  mesh->set_vertices(std::move(v));
  mesh->set_sub_mesh_count(1);
  mesh->set_triangles(std::move(idx), 0);
  mesh->recalculate_bounds();
  g.add_component<render::MeshFilter>()->mesh = std::move(mesh);
  auto material = std::make_shared<render::Material>(render::Shader::find("Unlit/Color"));
  material->name = "Placeholder";
  material->color = {1, 0, 1, 1};
  g.add_component<render::MeshRenderer>()->materials = {std::move(material)};
}

}  // namespace

void CharacterModel::on_enable() {
  if (!loaded_) Load();
  ShowPose();
}

void CharacterModel::update() { ShowPose(); }

void CharacterModel::Load() {
  // Set before any file is tried, so enabling the object again never adds a second set of figures,
  // even after a failed load.
  loaded_ = true;
  for (const char* state : {"", "Pose1", "Pose2"}) {
    const std::string suffix = *state ? std::string("_") + state : std::string();
    // A modelName of "Hero" asks for Hero.obj, Hero_Pose1.obj and Hero_Pose2.obj.
    const std::string file = modelName + suffix + ".obj";
    auto* figure = engine::GameObject::create("Figure" + suffix, &game_object());
    // Up out of the picture, face towards its bottom edge.
    figure->transform().local_euler = {-90, 0, 0};
    std::error_code ec;
    // The two strings are joined as they are, so directoryPath must end with its separator.
    if (!std::filesystem::is_regular_file(directoryPath + file, ec)) {
      // True only for the standing figure, so one missing model logs one line; a missing pose file
      // gets its box without a warning.
      if (figures_.empty())
        engine::log_warning("Character model " + directoryPath + file + " not found; a placeholder is drawn", this);
      Placeholder(*figure);
    } else {
      auto* loader = figure->add_component<ObjectLoader>();
      loader->Load(directoryPath, file);
      if (!loader->isLoaded) Placeholder(*figure);
    }
    // Added also when a placeholder was used, so each state keeps its place in the list.
    figures_.push_back({state, figure});
  }
}

void CharacterModel::ShowPose() {
  if (figures_.empty()) return;
  std::string state;
  if (auto* animator = game_object().get_component<engine::Animator>()) state = animator->current_state();
  int pick = 0;  // the standing figure for no state or one without a figure
  for (std::size_t i = 0; i < figures_.size(); ++i)
    if (figures_[i].state == state) pick = static_cast<int>(i);
  // Runs every frame, so objects are switched only when the pick changes.
  if (pick == shown_) return;
  for (std::size_t i = 0; i < figures_.size(); ++i)
    if (auto* g = figures_[i].object.get()) g->set_active(static_cast<int>(i) == pick);
  shown_ = pick;
}

const std::string& CharacterModel::shown() const {
  // Static because a reference is returned; it serves while no figure has been shown yet.
  static const std::string none;
  return shown_ < 0 ? none : figures_[static_cast<std::size_t>(shown_)].state;
}

}  // namespace tazo
