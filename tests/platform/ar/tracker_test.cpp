/*
 * Runs the image tracker through real engine frames and checks the state it gives back. A typical
 * test writes small data files to a temporary folder, queues them with `add_tracker_data`, asks
 * for the load, shows named pictures to the live camera and reads the state of the next frame.
 * Adding and loading are separate steps, and a worker thread does the reading, so tests step the
 * engine until the load is reported done. The tracker and the camera are singletons, while the
 * engine is built and torn down around each test. Later tests put a fake fetcher or recognition
 * source in place, or run asset extraction, which holds the load open as well.
 */
#include "platform/ar/tracker.hpp"
#include "platform/ar/assets.hpp"
#include "platform/ar/camera.hpp"
#include "platform/permissions/permissions.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

using engine::Mat4;

// Keeps the order of the result, so comparing with a list checks count, names and order at once.
std::vector<std::string> Names(const ar::TrackingState& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.result().count(); ++i) out.push_back(s.result().trackable(i).name());
  return out;
}

// Leaves a test with a started camera and a started image tracker, but no tracker data yet.
class TrackerTest : public ::testing::Test {
 protected:
  // The order matters: the packed folder goes into the options before the engine is built, and the
  // camera permission is requested before the camera starts. The ASSERT ends the set-up early if
  // the camera does not start.
  void SetUp() override {
    engine::set_console_log(false);
    engine::EngineOptions o;
    o.packed_assets_folder = folder.str("packed");
    e = std::make_unique<engine::Engine>(o);
    permissions::Permissions::instance().request_now({permissions::kCamera});
    ASSERT_EQ(camera().start(), ar::ResultCode::Success);
    tracker().start_tracker(ar::TrackerType::Image);
  }
  // The engine goes first, while the log capture and the folder still exist and the console is
  // still quiet.
  void TearDown() override {
    e.reset();
    engine::set_console_log(true);
  }
  static ar::TrackerManager& tracker() { return ar::TrackerManager::instance(); }
  static ar::CameraDevice& camera() { return ar::CameraDevice::instance(); }
  // File and picture share one name here, so a test can show "A" after Load({"A"}). The ASSERT
  // covers a load that never finishes within the frames `step_until_loaded` allows.
  void Load(const std::vector<std::string>& names) {
    for (const auto& n : names) tracker().add_tracker_data(folder.write_tracker(n + ".tztd", n), false);
    tracker().load_tracker_data();
    ASSERT_TRUE(artest::step_until_loaded(*e));
  }
  // The state of the next frame.
  ar::TrackingStatePtr Next() {
    // Step first, then ask: the state belongs to the frame just run. Asking again without a step
    // gives the same state, as OneStatePerFrame checks. The pointer is null while the tracker or
    // the camera is stopped.
    e->step();
    return tracker().update_tracking_state();
  }

  // Declared before the engine, so it is destroyed after it and the files outlast their reader.
  tazo::testing::TempFolder folder{"tazo-ar-test"};
  std::unique_ptr<engine::Engine> e;
  // Built before SetUp runs, so it also catches lines logged while the engine starts.
  engine::LogCapture log;
};

TEST_F(TrackerTest, RecognisesOnlyPicturesAddedAndLoaded) {
  Load({"A_x_0_1"});
  tracker().add_tracker_data(folder.write_tracker("B.tztd", "B_x_0_1"), false);  // added, never loaded
  // With Multi, one reported picture cannot hide another, so a result of A alone means that B and
  // C were not recognised.
  tracker().set_tracking_option(ar::TrackingOption::Multi);
  camera().live().show("B_x_0_1", Mat4::translation({0, 0, 1}));
  camera().live().show("C_x_0_1", Mat4::translation({0, 0, 1}));
  camera().live().show("A_x_0_1", Mat4::translation({1, 2, 3}));
  auto s = Next();
  ASSERT_TRUE(s);
  ASSERT_EQ(Names(*s), std::vector<std::string>{"A_x_0_1"});
  EXPECT_EQ(s->result().trackable(0).pose().position(), (engine::Vec3{1, 2, 3}));
  EXPECT_EQ(s->result().trackable(0).id(), 0);
  EXPECT_FALSE(tracker().is_tracker_data_load_completed());  // B waits for a load request
}

TEST_F(TrackerTest, LoadIsReportedOnlyWhenEveryQueuedFileHasLoaded) {
  // Holds the worker back, so the ten frames below cannot finish the load by luck of timing.
  tracker().hold_loading(true);
  tracker().add_tracker_data(folder.write_tracker("A.tztd", "A"), false);
  EXPECT_FALSE(tracker().is_tracker_data_load_completed());  // queued, not asked for
  tracker().load_tracker_data();
  e->step(10);
  EXPECT_FALSE(tracker().is_tracker_data_load_completed());
  camera().live().show("A", Mat4::identity());
  EXPECT_EQ(Next()->result().count(), 0);
  tracker().hold_loading(false);
  ASSERT_TRUE(artest::step_until_loaded(*e));
  EXPECT_EQ(Next()->result().count(), 1);
}

// Fails in two ways: contents that cannot be read as tracker data, and a path with no file. If
// either failure left its file pending, the wait for the load would run out of frames.
TEST_F(TrackerTest, UnreadableFileIsOneErrorAndCountsAsDone) {
  std::string bad = folder.write_text("bad.tztd", "TZTDnot really");
  tracker().add_tracker_data(bad, false);
  tracker().add_tracker_data(folder.str("missing.tztd"), false);
  tracker().load_tracker_data();
  ASSERT_TRUE(artest::step_until_loaded(*e));
  EXPECT_TRUE(tracker().loaded_names().empty());
  EXPECT_TRUE(log.contains_substring("Tracker data '" + bad + "' could not be loaded"));
  EXPECT_TRUE(log.contains_substring("missing.tztd' could not be loaded"));
}

TEST_F(TrackerTest, InPackagePathsAreUnderThePackedAssets) {
  folder.write_tracker("packed/t/A.tztd", "A");
  // The flag `true` marks a path inside the package: "t/A.tztd" is looked up as "packed/t/A.tztd"
  // in the test folder, because SetUp made "packed" the packed assets folder.
  tracker().add_tracker_data("t/A.tztd", true);
  tracker().load_tracker_data();
  ASSERT_TRUE(artest::step_until_loaded(*e));
  EXPECT_TRUE(tracker().is_loaded("A"));
}

// Stopping the tracker or the camera gives a null state, not a state with a count of 0.
TEST_F(TrackerTest, NoStateWhileStoppedOrCameraClosed) {
  Load({"A"});
  camera().live().show("A", Mat4::identity());
  EXPECT_TRUE(Next());
  tracker().stop_tracker();
  EXPECT_FALSE(Next());
  tracker().start_tracker(ar::TrackerType::Image);
  EXPECT_TRUE(Next());  // stop keeps the data
  EXPECT_EQ(Next()->result().count(), 1);
  camera().stop();
  EXPECT_FALSE(Next());
}

TEST_F(TrackerTest, OneStatePerFrame) {
  Load({"A"});
  // In view for one camera frame only. If the repeated call took a frame of its own, it would find
  // nothing in view.
  camera().live().show("A", Mat4::identity(), 1);
  e->step();
  auto first = tracker().update_tracking_state();
  auto again = tracker().update_tracking_state();
  EXPECT_EQ(first, again);  // a second caller in the frame does not use up a camera frame
  EXPECT_EQ(first->result().count(), 1);
  EXPECT_EQ(Next()->result().count(), 0);
  // The line above stepped once, and this call falls in that same frame, so the number is one more
  // than the first.
  EXPECT_EQ(tracker().update_tracking_state()->frame(), first->frame() + 1);
}

// One row of the option table. The label becomes the end of the test's name, so it must be unique
// and made of letters and digits.
struct OptionCase {
  const char* label;
  ar::TrackingOption option;
  int both_in_view;    // count with two pictures in view
  int after_one_lost;  // count in the first frame with nothing in view
};

class TrackingOptionTest : public TrackerTest, public ::testing::WithParamInterface<OptionCase> {};

// Both pictures stay in view for two frames and are gone in the third. The three counts are 1, 1,
// 0 for Normal, 1, 1, 1 for Extended, which still holds its picture, and 2, 2, 0 for Multi.
TEST_P(TrackingOptionTest, CountsFollowTheOption) {
  Load({"A", "B"});
  tracker().set_tracking_option(GetParam().option);
  camera().live().show("A", Mat4::identity(), 2);
  camera().live().show("B", Mat4::identity(), 2);
  EXPECT_EQ(Next()->result().count(), GetParam().both_in_view);
  EXPECT_EQ(Next()->result().count(), GetParam().both_in_view);
  EXPECT_EQ(Next()->result().count(), GetParam().after_one_lost);
}

INSTANTIATE_TEST_SUITE_P(Options, TrackingOptionTest,
                         ::testing::ValuesIn(std::vector<OptionCase>{
                             {"Normal", ar::TrackingOption::Normal, 1, 0},
                             {"Extended", ar::TrackingOption::Extended, 1, 1},
                             {"Multi", ar::TrackingOption::Multi, 2, 0},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(TrackerTest, NormalTrackingKeepsThePictureItTracksWhileInView) {
  Load({"A", "B"});
  camera().live().show("B", Mat4::identity());
  EXPECT_EQ(Names(*Next()), std::vector<std::string>{"B"});
  camera().live().show("A", Mat4::identity());
  // Hiding and showing B again puts it behind A. A tracker that chose afresh in each frame would
  // now switch to A.
  camera().live().hide("B");
  camera().live().show("B", Mat4::identity());  // B now second in view order
  EXPECT_EQ(Names(*Next()), std::vector<std::string>{"B"});
}

// The picture is seen for one frame, then reported for exactly `kExtendedHoldFrames` frames
// without being seen, and is gone in the frame after.
TEST_F(TrackerTest, ExtendedTrackingLetsGoAfterItsHold) {
  Load({"A"});
  tracker().set_tracking_option(ar::TrackingOption::Extended);
  camera().live().show("A", Mat4::identity(), 1);
  EXPECT_EQ(Next()->result().count(), 1);
  for (int i = 0; i < ar::TrackerManager::kExtendedHoldFrames; ++i)
    ASSERT_EQ(Next()->result().count(), 1) << i;
  EXPECT_EQ(Next()->result().count(), 0);
}

// Covers both kinds of data at once: A is already loaded, while B is held in the worker when the
// tracker is destroyed.
TEST_F(TrackerTest, DestroyDropsDataAndLoadsInFlightButNotTheOption) {
  Load({"A"});
  tracker().set_tracking_option(ar::TrackingOption::Multi);
  tracker().hold_loading(true);
  tracker().add_tracker_data(folder.write_tracker("B.tztd", "B"), false);
  tracker().load_tracker_data();
  tracker().destroy_tracker();
  // Lets the worker go on after the destroy. Whatever it still delivers for B must not enter the
  // tracker.
  tracker().hold_loading(false);
  EXPECT_TRUE(artest::step_until_loaded(*e));
  EXPECT_TRUE(tracker().loaded_names().empty());
  EXPECT_TRUE(tracker().added_paths().empty());
  EXPECT_EQ(tracker().tracking_option(), ar::TrackingOption::Multi);
  // Started again with both pictures in view: a count of 0 shows that neither A nor B survived the
  // destroy.
  tracker().start_tracker(ar::TrackerType::Image);
  camera().live().show("A", Mat4::identity());
  camera().live().show("B", Mat4::identity());
  EXPECT_EQ(Next()->result().count(), 0);
}

// A file that must first be fetched (the page's tracker data): the load waits for it, and a
// fetch that fails is one error line and counts as done.
class FetchedTrackerTest : public TrackerTest {
 protected:
  // Stands in for a download. It records the paths asked for, and a test moves a fetch along by
  // writing to `states`.
  struct Fetcher : ar::TrackerFileFetcher {
    std::map<std::string, State> states;
    std::vector<std::string> asked;
    void fetch(const std::string& path) override { asked.push_back(path); }
    State state(const std::string& path, std::string& error) override {
      // Filled in whatever the state is; the failed-fetch test expects this text at the end of its
      // error line.
      error = "the page's server answered 404";
      auto it = states.find(path);
      // A path with no entry is still pending, so a load waits until the test says otherwise.
      return it == states.end() ? State::Pending : it->second;
    }
  };
  void SetUp() override {
    TrackerTest::SetUp();
    ar::set_tracker_file_fetcher(fetcher);
  }
  // The fetcher is installed through a free function, outside the fixture, so it is removed here
  // to keep it from serving later tests.
  void TearDown() override {
    ar::set_tracker_file_fetcher(nullptr);
    TrackerTest::TearDown();
  }
  // Shared with the tracker, so the test can change the states while a load is waiting on them.
  std::shared_ptr<Fetcher> fetcher = std::make_shared<Fetcher>();
};

// The file is on disk from the start, so only the fetcher's answer can be holding the load back.
TEST_F(FetchedTrackerTest, LoadWaitsForTheFetchThenReadsTheFile) {
  const std::string a = folder.write_tracker("A.tztd", "A");
  tracker().add_tracker_data(a, false);
  tracker().load_tracker_data();
  EXPECT_EQ(fetcher->asked, std::vector<std::string>{a});
  e->step(10);
  EXPECT_FALSE(tracker().is_tracker_data_load_completed());
  camera().live().show("A", Mat4::identity());
  EXPECT_EQ(Next()->result().count(), 0);
  fetcher->states[a] = ar::TrackerFileFetcher::State::Ready;
  ASSERT_TRUE(artest::step_until_loaded(*e));
  EXPECT_EQ(Next()->result().count(), 1);
}

// A's file exists and is readable, yet the failed fetch alone keeps it out. B still loads, so one
// failure does not stop the rest of the queue.
TEST_F(FetchedTrackerTest, AFailedFetchIsOneErrorAndCountsAsDone) {
  const std::string a = folder.write_tracker("A.tztd", "A"), b = folder.write_tracker("B.tztd", "B");
  tracker().add_tracker_data(a, false);
  tracker().add_tracker_data(b, false);
  tracker().load_tracker_data();
  fetcher->states[a] = ar::TrackerFileFetcher::State::Failed;
  fetcher->states[b] = ar::TrackerFileFetcher::State::Ready;
  ASSERT_TRUE(artest::step_until_loaded(*e));
  EXPECT_EQ(tracker().loaded_names(), std::vector<std::string>{"B"});
  EXPECT_TRUE(
      log.contains_substring("Tracker data '" + a + "' could not be loaded: the page's server answered 404"));
}

// The destroy completes the load at once, with no frame in between. A fetch that turns Ready
// afterwards must not bring A back.
TEST_F(FetchedTrackerTest, DestroyDropsFetchesUnderWay) {
  const std::string a = folder.write_tracker("A.tztd", "A");
  tracker().add_tracker_data(a, false);
  tracker().load_tracker_data();
  tracker().destroy_tracker();
  EXPECT_TRUE(tracker().is_tracker_data_load_completed());
  fetcher->states[a] = ar::TrackerFileFetcher::State::Ready;
  e->step(10);
  tracker().start_tracker(ar::TrackerType::Image);
  EXPECT_TRUE(artest::step_until_loaded(*e));
  EXPECT_TRUE(tracker().loaded_names().empty());
}

TEST_F(TrackerTest, SourceIsToldTheLoadedPictures) {
  // Keeps only the latest list it was given, so an empty `told` at the end means the source was
  // told again, this time with no pictures.
  struct Spy : ar::RecognitionSource {
    std::vector<std::string> told;
    void set_pictures(std::vector<trackerdata::TrackerData> loaded) override {
      told.clear();
      for (const auto& d : loaded) told.push_back(d.name);
    }
    ar::CameraFrame next_frame() override { return {}; }
  };
  auto spy = std::make_shared<Spy>();
  // Set before the load, and checked after a frame has run with the data in place.
  camera().set_live_source(spy);
  Load({"A", "B"});
  Next();
  EXPECT_EQ(spy->told, (std::vector<std::string>{"A", "B"}));
  tracker().destroy_tracker();
  tracker().start_tracker(ar::TrackerType::Image);
  Next();
  EXPECT_TRUE(spy->told.empty());
}

// The camera object is moved but not turned, so the positions simply add: (10, 0, 0) and (0, 0, 2)
// give (10, 0, 2).
TEST_F(TrackerTest, PoseRelativeToACameraObject) {
  auto* cam = engine::GameObject::create("ARCamera");
  cam->transform().local_position = {10, 0, 0};
  ar::Trackable t(0, "S", Mat4::translation({0, 0, 2}));
  EXPECT_EQ(t.pose_relative_to(*cam).position(), (engine::Vec3{10, 0, 2}));
}

// Has no behaviour of its own; extraction is a task, and a task is started on a component.
class Host : public engine::Component {};

// Starting the task neither copies nor calls back within the call; one step does both. The
// relative path is kept below the extraction folder, so "trackers/A.tztd" ends up as
// "out/trackers/A.tztd".
TEST_F(TrackerTest, ExtractionCopiesThenCallsBackAndHoldsTheLoadOpen) {
  folder.write_tracker("packed/trackers/A.tztd", "A");
  ar::set_extraction_folder(folder.str("out"));
  auto* host = engine::GameObject::create("host")->add_component<Host>();
  std::vector<std::string> got;
  ASSERT_TRUE(
      host->start_task(ar::ExtractAsset("trackers/A.tztd", [&](const std::string& p) { got.push_back(p); })));
  EXPECT_FALSE(tracker().is_tracker_data_load_completed());  // nothing queued, but a file is on its way
  EXPECT_TRUE(got.empty());
  e->step();
  ASSERT_EQ(got, std::vector<std::string>{folder.str("out/trackers/A.tztd")});
  EXPECT_EQ(trackerdata::ReadTrackerData(got[0]).name, "A");
  EXPECT_TRUE(tracker().is_tracker_data_load_completed());
}

// Tries a path that climbs out of the folder and one with no file. Both tasks start normally: the
// refusal shows in the log and in the callback not being called, and it must also release the hold
// on the load.
TEST_F(TrackerTest, ExtractionRefusesPathsOutsideThePackedAssets) {
  ar::set_extraction_folder(folder.str("out"));
  auto* host = engine::GameObject::create("host")->add_component<Host>();
  int calls = 0;
  ASSERT_TRUE(host->start_task(ar::ExtractAsset("../secret", [&](const std::string&) { ++calls; })));
  ASSERT_TRUE(host->start_task(ar::ExtractAsset("absent.tztd", [&](const std::string&) { ++calls; })));
  e->step(2);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.contains_substring("'../secret' is not a path inside the packed assets"));
  EXPECT_TRUE(log.contains_substring("Asset extraction of 'absent.tztd' failed"));
  EXPECT_TRUE(tracker().is_tracker_data_load_completed());
}

TEST_F(TrackerTest, ExtractionEndedWithItsObjectNoLongerHoldsTheLoad) {
  folder.write_tracker("packed/A.tztd", "A");
  auto* go = engine::GameObject::create("host");
  ASSERT_TRUE(go->add_component<Host>()->start_task(ar::ExtractAsset("A.tztd", nullptr)));
  EXPECT_FALSE(tracker().is_tracker_data_load_completed());
  // Destroying the object ends its task before the copy has run. The hold must go with it at once,
  // without a step, or the load would stay open for a file that never comes.
  engine::destroy(*go);
  EXPECT_TRUE(tracker().is_tracker_data_load_completed());
}

}  // namespace
