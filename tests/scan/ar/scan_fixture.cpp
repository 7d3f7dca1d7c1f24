/*
 * Builds the scan scene in code and drives it frame by frame for the scan tests. StartScan makes
 * the engine if there is none, prepares the account and the tracker files, registers the two
 * scenes and starts the scan scene; the StepUntil helpers then run frames until a log line
 * appears. The scene builder refills `scene` on each load, so tests reach the current objects
 * through it. Settings, scripted permissions and collection entries that a test needs from the
 * start go in between MakeEngine and StartScan.
 */
#include "scan_fixture.hpp"

#include <chrono>
#include <thread>

namespace scantest {

void ScanFixture::SetUp() { engine::set_console_log(false); }
void ScanFixture::TearDown() {
  // The engine goes first, while the log capture and the folder still exist and the console is
  // still quiet.
  e.reset();
  engine::set_console_log(true);
}

void ScanFixture::MakeEngine(engine::Platform platform) {
  // The first call decides the platform: a test that wants Android calls this before StartScan,
  // whose own call then does nothing.
  if (e) return;
  engine::EngineOptions o;
  o.platform = platform;
  o.packed_assets_folder = folder.str("packed");
  o.data_folder = folder.str("data");
  o.scene_load_frames = 1;
  o.fixed_time = o.frame_time;  // one physics step per frame, so a touch is never between steps
  o.version = "1.2.3";
  std::filesystem::create_directories(o.data_folder);
  e = std::make_unique<engine::Engine>(o);
}

tazo::AccountManager& ScanFixture::Account() {
  if (auto* a = tazo::AccountManager::instance.get()) return *a;
  auto* go = engine::GameObject::create("AccountManager");
  go->set_active(false);  // its start-up flow is not under test here
  // The collection has to outlive a change of scene, so that a second visit finds what the first
  // one unlocked.
  engine::dont_destroy_on_load(go);
  auto* a = go->add_component<tazo::AccountManager>();
  tazo::AccountManager::instance = a;
  a->userData.userDetail.access_token = "token-abc";
  return *a;
}

void ScanFixture::StartScan(std::vector<Medal> medals, int groups, bool with_background) {
  MakeEngine();
  auto& account = Account();
  for (auto& m : medals) {
    // A file given as "" by the four-argument constructor stays empty, because that constructor
    // clears default_file.
    if (m.default_file && m.file.empty()) m.file = "trackers/" + m.name + ".tztd";
    if (m.default_file && m.storage == ar::StorageType::PackedAsset)
      folder.write_tracker("packed/" + m.file, m.name);
    // Only missing entries are added, so an isUnlocked flag set before StartScan survives.
    if (!account.markerCollection.count(m.name)) account.markerCollection[m.name] = {};
  }
  e->register_scene("MainMenu", [this] { menu_built_at = engine::Engine::current().time(); });
  // The lists are captured by value because the builder runs again on each load of the scene, long
  // after StartScan has returned.
  e->register_scene("ScanScene", [this, medals, groups, with_background] {
    scene = {};
    auto* cam = engine::GameObject::create("MainCamera");
    cam->set_tag("MainCamera");
    cam->add_component<engine::Camera>();
    if (with_background) {
      auto* bg = engine::GameObject::create("CameraBackground");
      bg->add_component<ar::CameraBackground>();
      scene.background = bg;
    }
    auto* root = engine::GameObject::create("ImageTrackerSample");
    auto* c = root->add_component<tazo::ImageTrackerSample>();
    scene.controller = c;
    for (int g = 0; g < groups; ++g) {
      auto* group = engine::GameObject::create("MarkerGroup" + std::to_string(g));
      group->set_active(false);
      c->MarkerGroup.emplace_back(group);
      scene.groups.emplace_back(group);
    }
    for (const auto& m : medals) {
      // at() throws when a medal names a group that was not created, so `groups` must be larger
      // than the highest group number.
      auto* marker =
          engine::GameObject::create(m.name, scene.groups.at(static_cast<std::size_t>(m.group)).get());
      auto* t = marker->add_component<ar::ImageTrackableBehaviour>();
      t->trackable_name = m.name;
      t->tracker_data_file_name = m.file;
      t->storage_type = m.storage;
      auto* ch = engine::GameObject::create("Character", marker);
      ch->set_active(false);
      ch->set_tag("3D");
      ch->add_component<engine::BoxCollider>()->size = {0.5f, 0.5f, 0.5f};
      ch->add_component<engine::Rigidbody>();
      ch->add_component<engine::Animator>()->states = {"Pose1", "Pose2"};
      ch->add_component<engine::Renderer>();
      scene.trackables[m.name] = t;
      scene.characters[m.name] = ch;
    }
    auto* popup = engine::GameObject::create("PopUpUnlocked");
    popup->set_active(false);
    c->PopUpUnlocked = popup;
    scene.popup = popup;
    auto image = [](const char* name, float alpha) {
      auto* go = engine::GameObject::create(name);
      go->add_component<engine::RectTransform>();
      auto* img = go->add_component<engine::Image>();
      img->set_alpha(alpha);
      return img;
    };
    c->transisi = scene.transisi = image("transisi", 1);
    c->guideScan = scene.guideScan = image("guideScan", 1);
    c->targeter = scene.targeter = image("targeter", 1);
  });
  e->start("ScanScene");
}

bool ScanFixture::StepUntilLog(const std::string& line, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    // Looking before stepping means that a line already in the log costs no frame. A test waiting
    // for the same line a second time must clear the log first.
    if (log.contains(line)) return true;
    // Frames here take almost no real time, so the pause lets work outside the frame loop get on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e->step();
  }
  return log.contains(line);
}

bool ScanFixture::StepUntilLoaded(int max_frames) { return StepUntilLog("Load Marker Selesai", max_frames); }

std::size_t ScanFixture::CountStarting(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& t : log.texts())
    if (t.rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace scantest
