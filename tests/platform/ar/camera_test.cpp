/*
 * Checks opening, closing and zooming the one CameraDevice, from the live camera and from a folder
 * holding a recorded session. A live start needs the permission to be granted beforehand, while a
 * folder start works without it; both share one open state. Recorded frames go on to the
 * TrackerManager, whose results are counted step by step. The parameterised fixtures build on
 * CameraTest, which gives each test an engine, a log capture and a temporary folder.
 */
#include "platform/ar/camera.hpp"
#include "platform/ar/recorded_session.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/permissions/permissions.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace {

using permissions::Result;

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  static ar::CameraDevice& camera() { return ar::CameraDevice::instance(); }
  // The camera has to begin each test closed and with its counters at zero;
  // StartTwiceAndStopTwice, for one, expects CameraNotOpened from its first stop.
  engine::Engine e;
  engine::LogCapture log;
  tazo::testing::TempFolder folder{"tazo-ar-test"};
};

struct StartCase {
  const char* label;
  bool ask;       // the app asked for the camera permission first
  Result answer;  // what the user answered
  bool present;   // the device has a camera
  ar::ResultCode expected;
};

class CameraStartTest : public CameraTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(CameraStartTest, ResultNamesTheReason) {
  const auto& c = GetParam();
  // The answer has to be scripted first, because request_now asks and settles it at once.
  permissions::Permissions::instance().script_answer(permissions::kCamera, c.answer);
  if (c.ask) permissions::Permissions::instance().request_now({permissions::kCamera});
  camera().set_present(c.present);
  EXPECT_EQ(camera().start(), c.expected);
  EXPECT_EQ(camera().is_open(), c.expected == ar::ResultCode::Success);
}

// NeverAsked has Granted scripted but makes no request, so start() must not ask by itself.
// NoCamera has the permission, which leaves the absent device as the sole cause.
INSTANTIATE_TEST_SUITE_P(Start, CameraStartTest,
                         ::testing::ValuesIn(std::vector<StartCase>{
                             {"Granted", true, Result::Granted, true, ar::ResultCode::Success},
                             {"Denied", true, Result::Denied, true, ar::ResultCode::PermissionNotGranted},
                             {"AskAgain", true, Result::AskAgain, true, ar::ResultCode::PermissionNotGranted},
                             {"NeverAsked", false, Result::Granted, true,
                              ar::ResultCode::PermissionNotGranted},
                             {"NoCamera", true, Result::Granted, false, ar::ResultCode::CameraDeviceNotFound},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(CameraTest, StartTwiceAndStopTwice) {
  permissions::Permissions::instance().request_now({permissions::kCamera});
  EXPECT_EQ(camera().stop(), ar::ResultCode::CameraNotOpened);
  EXPECT_EQ(camera().start(), ar::ResultCode::Success);
  EXPECT_EQ(camera().start(), ar::ResultCode::CameraAlreadyOpened);
  // The folder holds no session, yet the answer is CameraAlreadyOpened: the open state is checked
  // before the folder.
  EXPECT_EQ(camera().start_from_folder(folder.str()), ar::ResultCode::CameraAlreadyOpened);
  EXPECT_EQ(camera().stop(), ar::ResultCode::Success);
  EXPECT_EQ(camera().stop(), ar::ResultCode::CameraNotOpened);
  // Three starts and three stops were tried; only the ones that succeeded are counted.
  EXPECT_EQ(camera().start_count(), 1);
  EXPECT_EQ(camera().stop_count(), 1);
}

struct FolderCase {
  const char* label;
  const char* session;  // content of session.txt; nullptr: no file
  // Kept apart from session so that an absent folder and a folder without session.txt can be told
  // apart.
  bool make_folder;
  ar::ResultCode expected;
  const char* log_part;
};

class CameraFolderTest : public CameraTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CameraFolderTest, StartFromFolder) {
  const auto& c = GetParam();
  std::string dir = folder.str("rec");
  if (c.make_folder) std::filesystem::create_directories(dir);
  if (c.session) folder.write_text("rec/session.txt", c.session);
  EXPECT_EQ(camera().start_from_folder(dir), c.expected);
  // An empty log_part means that the row makes no demand on the log.
  if (*c.log_part) {
    EXPECT_TRUE(log.contains_substring(c.log_part)) << c.log_part;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CameraFolderTest,
    ::testing::ValuesIn(std::vector<FolderCase>{
        {"Recorded", "tazo-session 1\nframe\n", true, ar::ResultCode::Success, ""},
        {"NoFolder", nullptr, false, ar::ResultCode::InvalidSimulationData, "is not a folder"},
        {"NoSession", nullptr, true, ar::ResultCode::InvalidSimulationData, "holds no session.txt"},
        {"Malformed", "tazo-session 1\nsee A 1 2 3\n", true, ar::ResultCode::InvalidSimulationData,
         "session.txt:2: 'see' before the first 'frame'"},
    }),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(CameraTest, RecordedFolderPlaysIntoTheTracker) {
  folder.write_tracker("A.tztd", "A_x_0_1");
  auto& tracker = ar::TrackerManager::instance();
  tracker.start_tracker(ar::TrackerType::Image);
  tracker.add_tracker_data(folder.str("A.tztd"), false);
  tracker.load_tracker_data();
  // The tracker data finishes loading during later steps. The camera starts only after that, so
  // that no recorded frame is used up while nothing can be recognised.
  ASSERT_TRUE(artest::step_until_loaded(e));
  folder.write_text("rec/session.txt",
                    "tazo-session 1\nframe 2\nsee A_x_0_1 0 0 1\nsee Unknown 0 0 1\nframe\n");
  ASSERT_EQ(camera().start_from_folder(folder.str("rec")), ar::ResultCode::Success);
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) {
    e.step();
    counts.push_back(tracker.update_tracking_state()->result().count());
  }
  // frame 2 lasts two steps and shows A_x_0_1; Unknown has no tracker data and is not counted. The
  // third step plays the empty frame and the fourth is past the end, hence 1, 1, 0, 0.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(CameraTest, FolderWithoutSessionGoesToTheFactory) {
  std::filesystem::create_directories(folder.str("frames"));
  std::string asked;
  // A folder without session.txt is handed to the factory with its path unchanged. Null means
  // failure, and the text put into error ends up in the log.
  camera().set_folder_source_factory(
      [&](const std::string& f, std::string& error) -> std::unique_ptr<ar::RecognitionSource> {
        asked = f;
        error = "no frames in it";
        return nullptr;
      });
  EXPECT_EQ(camera().start_from_folder(folder.str("frames")), ar::ResultCode::InvalidSimulationData);
  EXPECT_EQ(asked, folder.str("frames"));
  EXPECT_TRUE(log.contains_substring("no frames in it"));
}

struct ZoomCase {
  const char* label;
  float asked;
  float expected;
};

class CameraZoomTest : public CameraTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(CameraZoomTest, ZoomIsClampedToTheCamera) {
  permissions::Permissions::instance().request_now({permissions::kCamera});
  camera().set_max_zoom(5);
  ASSERT_EQ(camera().start(), ar::ResultCode::Success);
  // set_zoom answers true even when it clamps: with a maximum of 5, asking for 9 gives 5 and
  // asking for -2 gives 0.
  EXPECT_TRUE(camera().set_zoom(GetParam().asked));
  EXPECT_FLOAT_EQ(camera().zoom(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Zoom, CameraZoomTest,
                         ::testing::ValuesIn(std::vector<ZoomCase>{
                             {"Inside", 3, 3}, {"Below", -2, 0}, {"Above", 9, 5}}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(CameraTest, ZoomWhileClosedDoesNothing) {
  EXPECT_FALSE(camera().set_zoom(2));
  EXPECT_FLOAT_EQ(camera().zoom(), 0);
}

}  // namespace
