/*
 * Checks how the scan scene sets itself up and shuts down: which marker group it registers, where
 * tracker files are taken from, and how permission, camera and tracker follow start, pause and
 * leaving. Conditions such as the platform, the stored group or a refused permission are put in
 * place before StartScan, because the scene reads them while it is created or in its first frames.
 * The tests with a CameraOwner leave the scene out and call the camera methods of ARBehaviour
 * directly.
 */
#include "core/scene_stack.hpp"
#include "platform/ar/device.hpp"
#include "scan_fixture.hpp"

#include <fstream>

namespace {

using scantest::Medal;
using scantest::ScanFixture;

std::vector<Medal> FourGroups() {
  return {{"Uncommon_Arka_0_1", 0}, {"Uncommon_Arka_0_2", 0}, {"Rare_Bumi_1_1", 1},
          {"Epic_Citra_2_1", 2},    {"Epic_Citra_2_2", 2},    {"Mythical_Dewa_3_1", 3}};
}

// With four groups, numbered 0 to 3, a stored 4 is just past the end. Nothing stored means group
// 0, and a number outside the range registers nothing and logs a warning.
struct GroupCase {
  const char* label;
  int stored;  // -100: nothing stored
  std::vector<std::string> registered;
  bool warned;
};

class ScanGroupTest : public ScanFixture, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ScanGroupTest, OnlyTheChosenGroupIsRegisteredLoadedAndRecognised) {
  const auto& c = GetParam();
  MakeEngine();
  // -1 is itself a tested value, which is why the mark for nothing stored is a different number.
  if (c.stored != -100) e->settings().set_int("ChosenRarity", c.stored);
  StartScan(FourGroups());
  e->step();
  std::vector<std::string> added;
  // "Trackable add: " is 15 characters long, so what is left is the trackable's name.
  for (const auto& t : Texts())
    if (t.rfind("Trackable add: ", 0) == 0) added.push_back(t.substr(15));
  EXPECT_EQ(added, c.registered);
  EXPECT_EQ(tracker().added_paths().size(), c.registered.size());
  EXPECT_EQ(log.contains_substring("names no marker group"), c.warned);
  // Loading reports its end even when the chosen number names no group and there is nothing to
  // load.
  ASSERT_TRUE(StepUntilLoaded());

  // Medallions of all four groups are shown in the same frame, so Multi is needed for more than
  // one to be tracked and the group alone decides which are.
  tracker().set_tracking_option(ar::TrackingOption::Multi);
  for (const auto& m : FourGroups()) live().show(m.name, InFront());
  e->step();
  std::vector<std::string> tracked;
  for (const auto& m : FourGroups())
    if (scene.trackables[m.name]->is_tracked()) tracked.push_back(m.name);
  EXPECT_EQ(tracked, c.registered);
}

INSTANTIATE_TEST_SUITE_P(Groups, ScanGroupTest,
                         ::testing::ValuesIn(std::vector<GroupCase>{
                             {"NothingStored", -100, {"Uncommon_Arka_0_1", "Uncommon_Arka_0_2"}, false},
                             {"Two", 2, {"Epic_Citra_2_1", "Epic_Citra_2_2"}, false},
                             {"Three", 3, {"Mythical_Dewa_3_1"}, false},
                             {"PastTheEnd", 4, {}, true},
                             {"Negative", -1, {}, true},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

// Covers three kinds of file: a packed one gets the packed folder in front, an absolute path is
// passed on unchanged, and an empty name adds no path. That makes two paths from three registered
// trackables.
TEST_F(ScanFixture, PackedFilesAreAddedAtOnceUnderThePackedFolderOffAndroid) {
  StartScan({{"Uncommon_Arka_0_1", 0},
             {"Uncommon_Arka_0_2", 0, "/abs/where/it/is.tztd", ar::StorageType::AbsolutePath},
             {"Uncommon_Arka_0_3", 0, "", ar::StorageType::PackedAsset}});
  // The step before the first frame has run once the first frame has.
  e->step();
  EXPECT_EQ(tracker().added_paths(),
            (std::vector<std::string>{folder.str("packed") + "/trackers/Uncommon_Arka_0_1.tztd",
                                      "/abs/where/it/is.tztd"}));
  EXPECT_EQ(tracker().load_requests(), 2);          // one load request per file
  EXPECT_EQ(CountStarting("Trackable add: "), 3u);  // the one without data is registered all the same
}

TEST_F(ScanFixture, PackedFilesOnAndroidAreAddedAfterTheirExtraction) {
  // This has to come before StartScan, which would otherwise make the engine with the default
  // platform.
  MakeEngine(engine::Platform::Android);
  StartScan({{"Uncommon_Arka_0_1", 0}, {"Uncommon_Arka_0_2", 0}});
  e->step();
  // The first frame only begins the extraction. The paths appear later and point into the data
  // folder, not the packed one.
  EXPECT_TRUE(tracker().added_paths().empty());
  EXPECT_FALSE(log.contains("Load Marker Selesai"));
  ASSERT_TRUE(StepUntilLoaded());
  const std::string out = folder.str("data") + "/ar-extracted/trackers/";
  EXPECT_EQ(tracker().added_paths(),
            (std::vector<std::string>{out + "Uncommon_Arka_0_1.tztd", out + "Uncommon_Arka_0_2.tztd"}));
  EXPECT_TRUE(tracker().is_loaded("Uncommon_Arka_0_2"));
}

TEST_F(ScanFixture, CreationLogsPermissionsMakesTheBackKeyHandlerAndStartsTheCamera) {
  StartScan({{"Uncommon_Arka_0_1", 0}});
  // Checked before the first step, because these two things happen while the scene is created; the
  // camera result is there only after a frame.
  EXPECT_TRUE(log.contains("We have all the permissions!"));
  EXPECT_NE(engine::find_game_object("(singleton) BackKeyHandler"), nullptr);
  e->step();
  EXPECT_TRUE(log.contains("Camera start result: Success"));
  EXPECT_EQ(e->target_frame_rate(), 60);
  EXPECT_EQ(e->vsync_count(), 0);
  EXPECT_TRUE(tracker().running());
  EXPECT_EQ(tracker().type(), ar::TrackerType::Image);
}

TEST_F(ScanFixture, RefusedCameraPermissionIsLoggedAndTheCameraStartFails) {
  MakeEngine();
  // The answer is scripted ahead of StartScan because the scene asks for the permission as it is
  // created.
  permissions::Permissions::instance().script_answer(permissions::kCamera, permissions::Result::Denied);
  StartScan({{"Uncommon_Arka_0_1", 0}});
  e->step();
  EXPECT_TRUE(log.contains("Some permission(s) are not granted..."));
  EXPECT_TRUE(log.contains("Camera start result: PermissionNotGranted"));
  // Tracker data loads without a camera, so the missing recognition below is due to the camera and
  // not to unfinished loading.
  ASSERT_TRUE(StepUntilLoaded());
  live().show("Uncommon_Arka_0_1", InFront());
  e->step(3);
  EXPECT_FALSE(scene.trackables["Uncommon_Arka_0_1"]->is_tracked());
  scene.controller->backToMainMenu();  // the way out still works
  // Leaving takes 0.7 s, so 0.8 s is enough to arrive in the menu.
  e->step_seconds(0.8);
  EXPECT_EQ(e->active_scene_name(), "MainMenu");
}

TEST_F(ScanFixture, NoCameraBackgroundIsOneErrorLine) {
  StartScan({{"Uncommon_Arka_0_1", 0}}, 4, false);
  EXPECT_EQ(CountStarting("Cannot find the camera background component"), 1u);
}

TEST_F(ScanFixture, LoadedDataUncoversTheScreen) {
  StartScan({{"Uncommon_Arka_0_1", 0}});
  ASSERT_TRUE(StepUntilLoaded());
  // Loading has just been reported, so the cover is still opaque. The fade then slows towards its
  // end, and half way through 0.5 * 0.5 = 0.25 of it is left.
  EXPECT_FLOAT_EQ(scene.transisi->alpha(), 1);  // the fade starts in the next frame
  e->step_seconds(0.25);
  EXPECT_NEAR(scene.transisi->alpha(), 0.25, 1e-3) << "half way through a half-second fade";
  e->step_seconds(0.25);
  EXPECT_FLOAT_EQ(scene.transisi->alpha(), 0);
}

// Loading is held, so the pause falls between adding the file and the end of loading. Tracker and
// camera stop and restart within set_paused itself, without a step, and the second camera start is
// the one on resume.
TEST_F(ScanFixture, PauseDuringLoadingStopsBothAndResumeGoesOn) {
  MakeEngine();
  tracker().hold_loading(true);
  StartScan({{"Uncommon_Arka_0_1", 0}});
  e->step(3);
  e->set_paused(true);
  EXPECT_FALSE(tracker().running());
  EXPECT_FALSE(camera().is_open());
  EXPECT_TRUE(log.contains("Camera stop result: Success"));
  e->step(3);
  e->set_paused(false);
  EXPECT_TRUE(tracker().running());
  EXPECT_TRUE(camera().is_open());
  EXPECT_EQ(camera().start_count(), 2);
  EXPECT_FALSE(log.contains("Load Marker Selesai"));
  tracker().hold_loading(false);
  ASSERT_TRUE(StepUntilLoaded());
  EXPECT_EQ(tracker().added_paths().size(), 1u);  // not added again on resume
}

TEST_F(ScanFixture, LeavingBeforeLoadingEndsReleasesTrackerAndCamera) {
  MakeEngine();
  tracker().hold_loading(true);
  StartScan({{"Uncommon_Arka_0_1", 0}});
  e->step(2);
  // Changes the option so that finding Normal afterwards shows that leaving has reset it.
  scene.controller->SetMultiMode();
  e->load_scene("MainMenu");
  e->step();
  // Released only once the scene is gone; nothing may be loaded for a visit that has ended.
  tracker().hold_loading(false);
  EXPECT_EQ(e->active_scene_name(), "MainMenu");
  EXPECT_EQ(tracker().destroy_count(), 1);
  EXPECT_FALSE(tracker().running());
  EXPECT_FALSE(camera().is_open());
  EXPECT_EQ(camera().stop_count(), 1);
  EXPECT_EQ(tracker().tracking_option(), ar::TrackingOption::Normal);  // the next visit starts normal
  EXPECT_TRUE(tracker().loaded_names().empty());
}

TEST_F(ScanFixture, TrackingModesSetTheOption) {
  StartScan({{"Uncommon_Arka_0_1", 0}});
  scene.controller->SetExtendedMode();
  EXPECT_EQ(tracker().tracking_option(), ar::TrackingOption::Extended);
  scene.controller->SetMultiMode();
  EXPECT_EQ(tracker().tracking_option(), ar::TrackingOption::Multi);
  scene.controller->SetNormalMode();
  EXPECT_EQ(tracker().tracking_option(), ar::TrackingOption::Normal);
}

TEST_F(ScanFixture, OpticalSeeThroughWearableGetsStereoAndEyeCameras) {
  MakeEngine();
  // Set before the scene is built, so that its start-up finds the see-through display, hides the
  // camera background and makes the two eye cameras.
  ar::Wearable::instance().set_display_type(ar::WearableDisplayType::OpticalSeeThrough);
  StartScan({{"Uncommon_Arka_0_1", 0}});
  e->step();
  EXPECT_TRUE(ar::Wearable::instance().stereo_mode());
  EXPECT_FALSE(scene.background->active_self());
  ASSERT_EQ(ar::Wearable::instance().eye_cameras().size(), 2u);
  EXPECT_EQ(ar::Wearable::instance().eye_cameras()[0]->parent()->name(), "MainCamera");
}

// Adds nothing to ARBehaviour; it lets the camera methods be called without the scan controller,
// which would start the camera itself.
class CameraOwner : public tazo::ARBehaviour {};

// The owner remembers whether it has started the camera. A stop without a start does nothing and
// logs nothing, and a repeated start or stop does not reach the device.
TEST_F(ScanFixture, CameraIsStartedAndStoppedAtMostOnceEach) {
  MakeEngine();
  // No scan scene runs here to ask for the permission, so the test does it.
  permissions::Permissions::instance().request_now({permissions::kCamera});
  auto* owner = engine::GameObject::create("owner")->add_component<CameraOwner>();
  owner->StopCamera();
  EXPECT_EQ(CountStarting("Camera stop result"), 0u);
  owner->StartCamera();
  owner->StartCamera();
  EXPECT_EQ(camera().start_count(), 1);
  EXPECT_EQ(log.count("Camera start result: Success"), 1u);
  owner->StopCamera();
  owner->StopCamera();
  EXPECT_EQ(camera().stop_count(), 1);
  EXPECT_EQ(log.count("Camera stop result: Success"), 1u);
}

// The started state records the attempt and not its result. A second start is therefore no retry,
// and the stop does reach the device, which answers that the camera is not open.
TEST_F(ScanFixture, FailedStartStillCountsAsStarted) {
  MakeEngine();  // camera permission never asked for
  auto* owner = engine::GameObject::create("owner")->add_component<CameraOwner>();
  owner->StartCamera();
  owner->StartCamera();
  EXPECT_EQ(log.count("Camera start result: PermissionNotGranted"), 1u);
  owner->StopCamera();
  EXPECT_TRUE(log.contains("Camera stop result: CameraNotOpened"));
}

TEST_F(ScanFixture, SimulationStartsFromTheFolderInPortrait) {
  MakeEngine();
  std::filesystem::create_directories(folder.str("rec"));
  // The temporary stream is closed at the end of this statement, so the session file is complete
  // before the simulation opens it.
  std::ofstream(folder.str("rec/session.txt")) << "tazo-session 1\nframe\n";
  auto* owner = engine::GameObject::create("owner")->add_component<CameraOwner>();
  // No camera permission has been requested, yet the start succeeds, because the frames come from
  // the folder. The second call has no effect, as with StartCamera.
  owner->StartSimulation(folder.str("rec"));
  owner->StartSimulation(folder.str("rec"));
  EXPECT_TRUE(camera().from_folder());
  EXPECT_EQ(ar::screen_orientation(), 1);
  EXPECT_EQ(log.count("Camera start result: Success"), 1u);
}

TEST_F(ScanFixture, BackKeyInTheScanSceneOnlyLogsLastScene) {
  StartScan({{"Uncommon_Arka_0_1", 0}});
  e->step();
  e->input().feed_back_key();
  e->step(2);
  EXPECT_TRUE(log.contains("Last scene"));
  EXPECT_EQ(e->active_scene_name(), "ScanScene");
  // The on-screen button leads to the same line as the back key, which raises the count to two.
  scene.controller->OnClickBackButton();
  EXPECT_EQ(log.count("Last scene"), 2u);
}

}  // namespace
