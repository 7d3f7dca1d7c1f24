// "ScanScene": one switched-off group per rarity chooser button, each holding an image
// trackable per medallion of that group with its character on top, the loading cover, the
// scanning guide, the unlock pop-up and the back control; and "SpaceScene", the space-tracking
// scene that no flow loads. Tracker data file names are the content pack's, relative to the
// app's packed assets folder.
#include "content/marker_name.hpp"
#include "app/scenes/scene_building.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/trackable.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"
#include "platform/render/material.hpp"
#include "platform/render/renderer.hpp"
#include "scan/ar/camera_helpers.hpp"
#include "scan/ar/image_tracker_sample.hpp"
#include "scan/ar/space_tracker_sample.hpp"
#include "scan/model/character_model.hpp"

#include <memory>
#include <string>

namespace tazo::app {

namespace {

using engine::GameObject;
using engine::Vec2;
using namespace scene;

// A character stands about 10 cm tall on its medallion.
constexpr engine::Vec3 kCharacterBox{0.1f, 0.1f, 0.1f};

// A picture named after its element.
engine::Image* NamedImage(const std::string& name, GameObject* parent, Vec2 at, Vec2 size) {
  return ImageElement(name, parent, at, size, MakeSprite(name));
}

GameObject* ArCamera(const char* name) {
  auto* camera = GameObject::create(name);
  camera->set_tag("MainCamera");
  camera->add_component<engine::Camera>();
  GameObject::create("CameraBackground", camera)->add_component<ar::CameraBackground>();
  return camera;
}

// The character object: its hit body carries the "3D" collider, the rigid body and the animator
// with the two poses, and it is drawn by its renderer.
// Its figure is the character's model among the packed assets, loaded when it first appears.
GameObject* Character(const std::string& name, GameObject* trackable) {
  auto* character = GameObject::create(name, trackable);
  character->set_active(false);
  character->set_tag("3D");
  auto* box = character->add_component<engine::BoxCollider>();
  box->size = kCharacterBox;
  box->center = {0, 0, -kCharacterBox.z / 2};  // the figure stands out of the picture, towards -z
  character->add_component<engine::Rigidbody>();
  character->add_component<engine::Animator>()->states = {"Pose1", "Pose2"};
  character->add_component<render::MeshRenderer>();
  auto* model = character->add_component<CharacterModel>();
  const std::string assets = engine::Engine::current().packed_assets_folder();
  model->directoryPath = (assets.empty() ? std::string() : assets + "/") + "models/" + name + "/";
  model->modelName = name;
  return character;
}

void BuildScanScene(const AppConfig& config) {
  // Two fingers zoom the camera where the player scans.
  ArCamera("MainCamera")->add_component<PinchZoom>();
  auto* controllerObject = GameObject::create("ImageTrackerSample");
  auto* controller = controllerObject->add_component<ImageTrackerSample>();

  std::vector<GameObject*> groups;
  for (int g = 0; g < content::kRarityGroups; ++g) {
    auto* group = GameObject::create("MarkerGroup" + std::to_string(g));
    group->set_active(false);
    controller->MarkerGroup.emplace_back(group);
    groups.push_back(group);
  }
  for (const auto& medallion : config.pack.medallions) {
    if (medallion.rarity_group < 0 || medallion.rarity_group >= content::kRarityGroups) {
      engine::log_warning("Medallion " + medallion.marker_name +
                          " has no scan group; left out of the scan scene");
      continue;
    }
    auto* marker =
        GameObject::create(medallion.marker_name, groups[static_cast<std::size_t>(medallion.rarity_group)]);
    auto* trackable = marker->add_component<ar::ImageTrackableBehaviour>();
    trackable->trackable_name = medallion.marker_name;
    trackable->tracker_data_file_name = medallion.tracker_data;
    trackable->storage_type = ar::StorageType::PackedAsset;
    auto parts = TrySplitMarkerName(medallion.marker_name);
    Character(parts ? parts->charName : medallion.marker_name, marker);
  }

  GameObject::create("EventSystem")->add_component<engine::EventSystem>();
  auto* canvas = Element("ScanCanvas", nullptr, {0, 0}, {kScreenW, kScreenH});
  controller->guideScan = NamedImage("guideScan", canvas, {0, 0}, {900, 900});
  controller->targeter = NamedImage("targeter", canvas, {0, 0}, {600, 600});
  controller->targeter->raycast_target = controller->guideScan->raycast_target = false;

  auto* back = ButtonElement("BackButton", canvas, {-440, 860}, {160, 120});
  engine::Ref<ImageTrackerSample> target = controller;
  back->add_listener(
      [target] {
        if (auto* c = target.get()) c->backToMainMenu();
      },
      "ImageTrackerSample.backToMainMenu");

  auto* popup = Element("PopUpUnlocked", canvas, {0, 0}, {900, 700});
  Picture(popup, "PopUpUnlocked");
  TextElement("PopUpUnlockedText", popup, {0, 120}, {800, 200}, "New tazo unlocked!");
  auto* close = ButtonElement("PopUpUnlockedClose", popup, {0, -220}, {400, 140});
  engine::Ref<GameObject> popupRef = popup;
  close->add_listener(
      [popupRef] {
        if (auto* p = popupRef.get()) p->set_active(false);
      },
      "PopUpUnlocked.SetActive(false)");
  popup->set_active(false);
  controller->PopUpUnlocked = popup;

  // Drawn last, over everything, and opaque until the tracker data has loaded. It takes no
  // presses, so the back control works while it covers the screen.
  auto* transisi = NamedImage("transisi", canvas, {0, 0}, {kScreenW, kScreenH});
  transisi->color = {0, 0, 0, 1};
  transisi->raycast_target = false;
  controller->transisi = transisi;
}

void BuildSpaceScene() {
  auto* camera = ArCamera("ARCamera");
  camera->add_component<PinchZoom>();
  GameObject::create("FeaturePoints")->add_component<FeaturePointBehaviour>();
  GameObject::create("SimulationController")->add_component<SimulationController>();

  auto* controller = GameObject::create("SpaceTrackerSample")->add_component<SpaceTrackerSample>();
  controller->arCamera = camera;
  render::Shader::register_shader("AR/Occlusion", render::render_queue::kGeometry);
  auto occlusion = std::make_shared<render::Material>(render::Shader::find("AR/Occlusion"));
  occlusion->name = "Occlusion";
  controller->occlusionMaterial = occlusion;

  auto* space = GameObject::create("Space");
  auto* trackable = space->add_component<ar::SpaceTrackableBehaviour>();
  trackable->trackable_name = "Space";
  trackable->tracker_data_file_name = "spaces/Space.tztd";
  trackable->storage_type = ar::StorageType::PackedAsset;
  auto* content = GameObject::create("SpaceContent", space);
  content->add_component<render::MeshRenderer>();
  auto* wall = GameObject::create("OcclusionWall", space);
  wall->add_component<render::MeshRenderer>()->materials = {std::make_shared<render::Material>()};
  controller->occlusionObjects.emplace_back(wall);

  GameObject::create("EventSystem")->add_component<engine::EventSystem>();
  auto* canvas = Element("SpaceCanvas", nullptr, {0, 0}, {kScreenW, kScreenH});
  controller->guideView =
      &TextElement("GuideView", canvas, {0, 0}, {900, 400}, "Move the phone slowly to find the floor")
           ->game_object();
}

}  // namespace

void RegisterScanScene(engine::Engine& engine, const AppConfig& config) {
  engine.register_scene(kScanScene, [config] { BuildScanScene(config); });
}

void RegisterSpaceScene(engine::Engine& engine, const AppConfig& /*config*/) {
  engine.register_scene(kSpaceScene, [] { BuildSpaceScene(); });
}

}  // namespace tazo::app
