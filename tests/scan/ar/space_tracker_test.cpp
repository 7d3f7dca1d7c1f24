/*
 * Runs a space-tracking scene in an in-process engine and checks what the camera, tracker, fusion
 * state, guide and occluder materials do as frames, pauses and scene changes go by. Make builds
 * the engine for a platform, Start writes the tracker files and loads the scene, and
 * StepUntilLoaded runs frames until tracker data is in. The tests then change the shared camera,
 * tracker and fusion instances, step the engine and read the result from the objects that the
 * scene builder stored in the fixture. A test that needs another platform, or a fusion state set
 * before the scene loads, has to call Make before Start.
 */
#include "platform/ar/camera.hpp"
#include "platform/ar/device.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/renderer.hpp"
#include "scan/ar/camera_helpers.hpp"
#include "scan/ar/space_tracker_sample.hpp"
#include "scan_fixture.hpp"

#include <fstream>

namespace {

class SpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  // The engine is destroyed here and not left to the member destructors. Members go in reverse
  // order of declaration, so the object references, the log capture and the materials, all
  // declared after the engine, would otherwise be gone before it. Console output comes back only
  // once the engine has shut down.
  void TearDown() override {
    e.reset();
    engine::set_console_log(true);
  }
  void Make(engine::Platform platform = engine::Platform::Android) {
    engine::EngineOptions o;
    o.platform = platform;
    o.packed_assets_folder = folder.str("packed");
    o.data_folder = folder.str("data");
    std::filesystem::create_directories(o.data_folder);
    e = std::make_unique<engine::Engine>(o);
  }
  // Starts the space scene with two mapped spaces (packed) and one occluder with two slots.
  void Start(bool occlusion = true, bool simulation = false, std::string simulate_path = {}) {
    // An engine already made by the test is kept, along with its platform. Without one, the
    // default Android engine is made. The tracker files are written before the scene starts
    // because its behaviours name them relative to the packed folder: "spaces/Room.tztd" is
    // packed/spaces/Room.tztd here.
    if (!e) Make();
    folder.write_tracker("packed/spaces/Room.tztd", "Room");
    folder.write_tracker("packed/spaces/Hall.tztd", "Hall");
    // The engine keeps this function, so the options are captured by value and not as references
    // to Start's parameters. The fixture itself is captured by pointer, which holds because
    // TearDown destroys the engine while the fixture still exists.
    e->register_scene("SpaceScene", [this, occlusion, simulation, simulate_path] {
      auto* cam = engine::GameObject::create("ARCamera");
      cam->set_tag("MainCamera");
      cam->add_component<engine::Camera>();
      cam->transform().local_position = {0, 1.5f, 0};
      engine::GameObject::create("CameraBackground")->add_component<ar::CameraBackground>();
      auto* sim =
          engine::GameObject::create("SimulationController")->add_component<tazo::SimulationController>();
      sim->SimulationMode(simulation);
      sim->simulatePath = simulate_path;
      auto* c = engine::GameObject::create("SpaceTrackerSample")->add_component<tazo::SpaceTrackerSample>();
      controller = c;
      guide = engine::GameObject::create("Guide");
      c->guideView = guide.get();
      c->arCamera = cam;
      c->isOcclusion = occlusion;
      c->occlusionMaterial = occluder;
      auto* wall = engine::GameObject::create("Wall");
      auto* r = wall->add_component<render::MeshRenderer>();
      // Two slots, so that a replacement reaching only the first one would fail the occlusion
      // test.
      r->materials = {original, original};
      // A child of the occluder that is switched off. Its renderer is kept so that a test can see
      // that its material stays as it was.
      auto* off = engine::GameObject::create("Hidden", wall);
      off->set_active(false);
      hidden_renderer = off->add_component<render::MeshRenderer>();
      hidden_renderer->materials = {original};
      wall_renderer = r;
      c->occlusionObjects.emplace_back(wall);
      for (const char* name : {"Room", "Hall"}) {
        auto* s = engine::GameObject::create(name)->add_component<ar::SpaceTrackableBehaviour>();
        s->trackable_name = name;
        s->tracker_data_file_name = std::string("spaces/") + name + ".tztd";
        s->storage_type = ar::StorageType::PackedAsset;
        auto* body = engine::GameObject::create("Body", &s->game_object());
        body->add_component<engine::Renderer>();
        spaces[name] = s;
      }
    });
    e->start("SpaceScene");
  }
  // Loading goes on across frames, so this polls: up to 600 rounds of a 1 ms sleep and one step,
  // at least 0.6 s before it gives up with false. The check comes before the step, so data already
  // loaded costs no frame. A completed load with no names does not count, and one loaded name is
  // enough, so callers that need a certain name must check for it themselves.
  bool StepUntilLoaded() {
    for (int i = 0; i < 600; ++i) {
      if (tracker().is_tracker_data_load_completed() && !tracker().loaded_names().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      e->step();
    }
    return false;
  }
  static ar::TrackerManager& tracker() { return ar::TrackerManager::instance(); }
  static ar::CameraDevice& camera() { return ar::CameraDevice::instance(); }
  static ar::Fusion& fusion() { return ar::Fusion::instance(); }

  tazo::testing::TempFolder folder{"tazo-scan-test"};
  std::unique_ptr<engine::Engine> e;
  engine::LogCapture log;
  engine::Ref<tazo::SpaceTrackerSample> controller;
  engine::Ref<engine::GameObject> guide;
  std::map<std::string, engine::Ref<ar::SpaceTrackableBehaviour>> spaces;
  // Both materials are default-made, but the tests compare shared pointers, so it is the identity
  // of the object that tells them apart and not its contents.
  std::shared_ptr<render::Material> occluder = std::make_shared<render::Material>();
  std::shared_ptr<render::Material> original = std::make_shared<render::Material>();
  // Plain pointers into the scene's objects, null until the scene builder has run and valid only
  // while that scene is loaded.
  render::MeshRenderer* wall_renderer = nullptr;
  render::MeshRenderer* hidden_renderer = nullptr;
};

TEST_F(SpaceTest, WithFusionTheCameraTrackerAndDataStart) {
  Start();
  ASSERT_TRUE(StepUntilLoaded());
  EXPECT_TRUE(log.contains("Trackable add: Room"));
  EXPECT_TRUE(log.contains("We have all the permissions!"));
  EXPECT_TRUE(camera().is_open());
  EXPECT_TRUE(camera().ar_core_texture());
  EXPECT_TRUE(camera().fusion_enabled());
  EXPECT_TRUE(tracker().running());
  EXPECT_EQ(tracker().type(), ar::TrackerType::Space);
  EXPECT_EQ(tracker().added_paths().size(), 2u);
  EXPECT_EQ(fusion().install_requests(), 0);
}

TEST_F(SpaceTest, WithoutFusionOnlyTheInstallIsRequestedBeforeTheFirstFrameAndAtEachResume) {
  Make();
  fusion().set_supported(false);
  Start();
  e->step();
  EXPECT_EQ(fusion().install_requests(), 1);
  // The start has made one request and each of the two resumes adds one, which gives the three
  // expected below.
  for (int i = 0; i < 2; ++i) {
    e->set_paused(true);
    e->set_paused(false);
  }
  EXPECT_EQ(fusion().install_requests(), 3);
  EXPECT_EQ(camera().start_count(), 0);
  EXPECT_EQ(tracker().start_count(), 0);
  EXPECT_TRUE(tracker().added_paths().empty());
  fusion().set_supported(true);
  // The scene is not loaded again: a pause and resume after support appears is enough to open the
  // camera and start the tracker.
  e->set_paused(true);
  e->set_paused(false);
  EXPECT_TRUE(camera().is_open());
  EXPECT_TRUE(tracker().running());
}

TEST_F(SpaceTest, FusionNotReadyShowsTheGuideAndTracksNothing) {
  Start();
  ASSERT_TRUE(StepUntilLoaded());
  tracker().set_tracking_option(ar::TrackingOption::Multi);
  fusion().set_state(ar::Fusion::kNotReady);
  // Room is in view during all three frames, so its staying untracked comes from the fusion state.
  // Once the state changes, a single frame hides the guide and places Room.
  camera().live().show("Room", engine::Mat4::translation({0, 0, 3}));
  e->step(3);
  EXPECT_TRUE(guide->active_self());
  EXPECT_FALSE(spaces["Room"]->is_tracked());
  fusion().set_state(1);
  e->step();
  EXPECT_FALSE(guide->active_self());
  ASSERT_TRUE(spaces["Room"]->is_tracked());
  // Placed relative to the AR camera, which stands 1.5 m up.
  EXPECT_EQ(spaces["Room"]->transform().position(), (engine::Vec3{0, 1.5f, 3}));
}

TEST_F(SpaceTest, AnUnregisteredTrackableEndsTheFramesHandling) {
  Start();
  // Stray gets a tracker file but no behaviour in the scene, so the tracker can report a name that
  // the scene does not know.
  folder.write_tracker("stray.tztd", "Stray");
  tracker().add_tracker_data(folder.str("stray.tztd"), false);
  tracker().load_tracker_data();
  ASSERT_TRUE(StepUntilLoaded());
  // StepUntilLoaded may already have returned on Room or Hall. If Stray is not in yet, the comma
  // expression runs twenty more frames and then asks that loading be complete.
  ASSERT_TRUE(tracker().is_loaded("Stray") || (e->step(20), tracker().is_tracker_data_load_completed()));
  tracker().set_tracking_option(ar::TrackingOption::Multi);
  // The order of these calls is the point of the test: Room comes before Stray and is still
  // handled, Hall comes after it and is not.
  camera().live().show("Room", engine::Mat4::identity());
  camera().live().show("Stray", engine::Mat4::identity());
  camera().live().show("Hall", engine::Mat4::identity());
  e->step();
  EXPECT_TRUE(spaces["Room"]->is_tracked());
  EXPECT_FALSE(spaces["Hall"]->is_tracked());
}

TEST_F(SpaceTest, EveryDeviceResumeAddsTheTrackerDataAgain) {
  Start();
  ASSERT_TRUE(StepUntilLoaded());
  EXPECT_EQ(tracker().added_paths().size(), 2u);
  e->set_paused(true);
  EXPECT_FALSE(camera().is_open());
  EXPECT_FALSE(tracker().running());
  e->set_paused(false);
  e->set_paused(true);
  e->set_paused(false);
  e->step(3);  // packed files on Android are extracted first
  ASSERT_TRUE(StepUntilLoaded());
  // The count adds up over the whole run, repeated paths included: two at the start and two at
  // each of the two resumes make six.
  EXPECT_EQ(tracker().added_paths().size(), 6u);
  EXPECT_TRUE(camera().is_open());
}

TEST_F(SpaceTest, PackedPathsAreLoggedOffAndroid) {
  // Must come before Start, which would otherwise make an Android engine.
  Make(engine::Platform::LinuxPlayer);
  Start();
  e->step();
  EXPECT_TRUE(log.contains(folder.str("packed") + "/spaces/Room.tztd"));
}

struct OcclusionCase {
  const char* label;
  bool on;
};

// Joins the fixture with a table row, so that the test body can pass GetParam() straight to Start.
class SpaceOcclusionTest : public SpaceTest, public ::testing::WithParamInterface<OcclusionCase> {};

TEST_P(SpaceOcclusionTest, OccludersGetTheMaterialInEverySlot) {
  Start(GetParam().on);
  e->step();
  auto expected = GetParam().on ? occluder : original;
  EXPECT_EQ(wall_renderer->materials, (std::vector<std::shared_ptr<render::Material>>{expected, expected}));
  EXPECT_EQ(hidden_renderer->materials,
            (std::vector<std::shared_ptr<render::Material>>{original}));  // not active
  // The render queue belongs to the material and not to the wall, so it is checked apart: with
  // occlusion off, the occluder must not have been given the 1900 either.
  if (GetParam().on) {
    EXPECT_EQ(occluder->render_queue(), 1900);
  } else {
    EXPECT_NE(occluder->render_queue(), 1900);
  }
}

INSTANTIATE_TEST_SUITE_P(Occlusion, SpaceOcclusionTest,
                         ::testing::ValuesIn(std::vector<OcclusionCase>{{"On", true}, {"Off", false}}),
                         [](const auto& p) { return std::string(p.param.label); });

struct RunCase {
  const char* label;
  engine::Platform platform;
  bool simulation;
  bool from_recording;  // expected: runs from the recording
  bool guide_on;        // expected while the device's tracking is not ready
};

class SpaceRunTest : public SpaceTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SpaceRunTest, OnlyTheMacAndWindowsEditorsRunFromTheRecording) {
  const auto& c = GetParam();
  Make(c.platform);
  // The recording is written for every row, so its presence decides nothing. Only the platform and
  // the simulation switch can make the outcomes differ.
  std::filesystem::create_directories(folder.str("rec"));
  std::ofstream(folder.str("rec/session.txt")) << "tazo-session 1\nframe 100\nsee Room 0 0 2\n";
  fusion().set_state(ar::Fusion::kNotReady);
  Start(true, c.simulation, folder.str("rec"));
  e->step();
  EXPECT_TRUE(tracker().running());
  EXPECT_EQ(tracker().added_paths().size(), 2u);
  EXPECT_EQ(camera().is_open(), !c.from_recording);  // the recording starts on the first resume
  e->set_paused(true);
  e->set_paused(false);
  EXPECT_EQ(camera().from_folder(), c.from_recording);
  EXPECT_EQ(ar::screen_orientation(), c.from_recording ? 1 : 0);
  EXPECT_TRUE(tracker().running());
  ASSERT_TRUE(StepUntilLoaded());
  e->step(2);
  // An editor run has no fusion state; a device run waits for it.
  EXPECT_EQ(guide->active_self(), c.guide_on);
  if (c.from_recording) {
    EXPECT_TRUE(spaces["Room"]->is_tracked());
  }
}

// The rows change one condition at a time. LinuxEditor has simulation on and still uses the
// device, and OSXEditor with simulation off does too, so both the platform and the switch are
// needed for the recording.
INSTANTIATE_TEST_SUITE_P(Runs, SpaceRunTest,
                         ::testing::ValuesIn(std::vector<RunCase>{
                             {"OSXEditor", engine::Platform::OSXEditor, true, true, false},
                             {"WindowsEditor", engine::Platform::WindowsEditor, true, true, false},
                             {"LinuxEditor", engine::Platform::LinuxEditor, true, false, true},
                             {"OSXEditorWithoutSimulation", engine::Platform::OSXEditor, false, false, false},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(SpaceTest, EditorResumeWithoutTheFolderStartsNothingQuietly) {
  Make(engine::Platform::WindowsEditor);
  Start(true, true, folder.str("no-such-folder"));
  e->step();
  // Clears what loading and the first frame have logged, so that the last check covers the pause
  // and resume alone.
  log.clear();
  e->set_paused(true);
  e->set_paused(false);
  EXPECT_FALSE(camera().is_open());
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(SpaceTest, LeavingStopsCameraAndDestroysTheTracker) {
  Start();
  e->register_scene("Other", [] {});
  e->step();
  e->load_scene("Other");
  // The old scene's shutdown is checked after a frame has run in the new, empty scene.
  e->step();
  EXPECT_FALSE(camera().is_open());
  EXPECT_FALSE(tracker().running());
  EXPECT_EQ(tracker().destroy_count(), 1);
}

}  // namespace
