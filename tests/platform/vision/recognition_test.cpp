/*
 * Tests recognition from end to end on generated pictures: a frame is composed or rendered with
 * known corners, given to a Detector or a Recognizer, and the names and corners that come back are
 * compared with the truth. The Detector tests judge each frame alone, while the Recognizer tests
 * feed a sequence and depend on the track kept between frames. Where a result is expected, load
 * comes before detect or process. The pose tests check PoseFromCorners against OpenCV's projection
 * and against simple geometry, and the last test checks the picture generator together with the
 * tracker builder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

#include "platform/vision/detector.hpp"
#include "platform/vision/recognizer.hpp"
#include "tests/platform/vision/fixture.hpp"
#include "tools/vision/synthetic_scene.hpp"

namespace {

using namespace tazo_test;

constexpr double kMaxCornerError = 3.0;  // pixels, worst corner
constexpr int kUnloaded = 4;             // a fixture picture that is never loaded

class Recognition : public ::testing::Test {
 protected:
  // Runs once for each suite. The fixtures derived from this one inherit it and use the same
  // pointer, which works because gtest runs suites one after the other and each deletes its
  // pictures before the next builds new ones.
  static void SetUpTestSuite() { pics_ = new Pictures(5); }
  static void TearDownTestSuite() {
    delete pics_;
    pics_ = nullptr;
  }
  // Pictures 0..3 are loaded; picture 4 is known to the fixture only.
  static std::vector<trackerdata::TrackerData> Loaded() { return pics_->subset({0, 1, 2, 3}); }
  static Pictures* pics_;
};
Pictures* Recognition::pics_ = nullptr;

struct SceneCase {
  const char* label;
  std::vector<int> ids;
  float max_tilt;
  float min_width;
  float max_width;
  unsigned seed;
  float low_light_gain = 0;  // 0: a well-lit frame
};

class RecognitionScenes : public Recognition, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(RecognitionScenes, FindsLoadedPicturesByNameWithCorners) {
  const SceneCase& c = GetParam();
  tools::SceneOptions o;
  o.max_tilt_degrees = c.max_tilt;
  o.min_width_fraction = c.min_width;
  o.max_width_fraction = c.max_width;
  if (c.low_light_gain > 0) {
    // With a share of 1 and equal limits for the gain, nothing about the dimming is left to
    // chance.
    o.low_light_share = 1;
    o.min_low_light_gain = o.max_low_light_gain = c.low_light_gain;
  }
  std::mt19937 rng(c.seed);
  const tools::SceneFrame scene = tools::ComposeScene(pics_->pointers, c.ids, pics_->background, rng, o);
  // The scene may hold fewer pictures than asked for; without this stop, the loop over the placed
  // ones would pass without looking for the rest.
  ASSERT_EQ(scene.placed.size(), c.ids.size()) << "fixture could not place every picture";

  v::Detector detector;
  detector.load(Loaded());
  const auto found = detector.detect(scene.frame.view());

  for (const auto& p : scene.placed) {
    // Comparing id with the picture's number works because Loaded() lists pictures 0 to 3 in
    // order, so place in the list and number agree.
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& r) { return r.id == p.picture; });
    // A mix-up of the unloaded picture with a loaded one would come back under another id; the
    // loop at the end catches that.
    if (p.picture == kUnloaded) {
      EXPECT_EQ(it, found.end()) << "unloaded picture reported";
      continue;
    }
    ASSERT_NE(it, found.end()) << "missed picture " << p.picture << " (tilt " << p.tilt_degrees << ", width "
                               << p.width_fraction << ")";
    EXPECT_EQ(it->name, pics_->data[static_cast<std::size_t>(p.picture)].name);
    // Corners are compared index by index, so the right outline starting at the wrong corner fails
    // too.
    EXPECT_LT(CornerError(it->corners, p.corners), kMaxCornerError);
  }
  // The other direction: a result must belong to a placed picture. When only the unloaded one is
  // in the frame, any loaded picture reported fails here.
  for (const auto& r : found) {
    const bool placed = std::any_of(scene.placed.begin(), scene.placed.end(),
                                    [&](const auto& p) { return p.picture == r.id; });
    EXPECT_TRUE(placed) << "reported " << r.name << " which is not in the frame";
  }
}

// Rows that leave out the last number get a gain of 0 and keep the scene's default lighting.
INSTANTIATE_TEST_SUITE_P(Cases, RecognitionScenes,
                         ::testing::ValuesIn(std::vector<SceneCase>{
                             {"Frontal", {0}, 10, 0.35f, 0.5f, 11},
                             {"Tilted", {1}, 40, 0.35f, 0.45f, 12},
                             {"ThreeAtOnce", {0, 2, 3}, 25, 0.25f, 0.3f, 13},
                             {"Small", {2}, 20, 0.22f, 0.25f, 14},
                             {"BesideAnUnloadedOne", {kUnloaded, 1}, 20, 0.3f, 0.4f, 15},
                             {"OnlyAnUnloadedOne", {kUnloaded}, 10, 0.4f, 0.5f, 16},
                             // A dim frame: its corners are far weaker than the FAST threshold.
                             {"LowLight", {0, 3}, 20, 0.3f, 0.4f, 17, 0.22f},
                         }),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(Recognition, EmptyFramesReportNothing) {
  v::Detector detector;
  detector.load(Loaded());
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    const auto scene = tools::ComposeScene(pics_->pointers, {}, pics_->background, rng, {});
    EXPECT_TRUE(detector.detect(scene.frame.view()).empty()) << seed;
  }
}

// Picture 0 is in the scene, so the two empty results come from the detector having nothing to
// match and not from the frame.
TEST_F(Recognition, NothingBeforeLoadAndNameOnlyDataIsNeverReported) {
  std::mt19937 rng(5);
  const auto scene = tools::ComposeScene(pics_->pointers, {0}, pics_->background, rng, {});
  v::Detector detector;
  EXPECT_TRUE(detector.detect(scene.frame.view()).empty());

  // A flat picture has no features: its data is valid, "name only", and never matches.
  v::Image flat{64, 64, v::PixelFormat::Gray8, std::vector<std::uint8_t>(64 * 64, 128)};
  const trackerdata::TrackerData name_only = v::BuildTrackerData("Rare_Flat_0_1", flat.view());
  EXPECT_TRUE(name_only.keypoints.empty());
  detector.load({name_only});
  EXPECT_TRUE(detector.detect(scene.frame.view()).empty());
  // An empty view is an error, not an empty result, so a caller can tell a broken frame from one
  // without pictures.
  EXPECT_THROW(detector.detect(v::ImageView{}), v::ImageError);
}

TEST(Pose, MatrixReprojectsTheCorners) {
  const v::CameraModel cam = v::CameraModel::ForFrame(640, 480);
  const cv::Matx33d k(cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
  const cv::Vec3d rvec(0.3, -0.2, 0.9), tvec(0.1, -0.05, 2.0);
  const float w = 480, h = 360;  // picture pixels; pose units are picture widths
  // Half the height is 0.5 * 360 / 480 = 0.375 picture widths. The corners go round the picture in
  // the order in which PoseFromCorners takes them.
  const std::vector<cv::Point3d> obj{{-0.5, -0.375, 0}, {0.5, -0.375, 0}, {0.5, 0.375, 0}, {-0.5, 0.375, 0}};
  std::vector<cv::Point2d> img;
  cv::projectPoints(obj, rvec, tvec, k, cv::noArray(), img);
  std::array<v::Point2, 4> corners;
  for (std::size_t i = 0; i < 4; ++i)
    corners[i] = {static_cast<float>(img[i].x), static_cast<float>(img[i].y)};

  const auto pose = v::PoseFromCorners(corners, w, h, cam);
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  // The pose is a 4 x 4 matrix stored column by column: r(row, col) is at col * 4 + row, so r(1,
  // 2) is entry 9, and the translation fills entries 12 to 14.
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(pose[static_cast<std::size_t>(col * 4 + row)], r(row, col), 1e-3);
  }
  for (int row = 0; row < 3; ++row) EXPECT_NEAR(pose[static_cast<std::size_t>(12 + row)], tvec[row], 1e-3);
  EXPECT_EQ(pose[3], 0.0f);
  EXPECT_EQ(pose[15], 1.0f);
}

// A picture centred in the frame, its corners symmetric about the middle pixel, lies on
// the camera's axis: a principal point half a pixel off moves every pose sideways.
struct CentredCase {
  const char* label;
  int frame_width, frame_height;
  float side;  // of the picture in the frame, pixels
};

class CentredPose : public ::testing::TestWithParam<CentredCase> {};

TEST_P(CentredPose, SitsOnTheAxis) {
  const CentredCase& c = GetParam();
  // Pixel centres are whole numbers, so the middle of 640 columns is 319.5, between two pixels,
  // and that of 641 is 320, on one. The cases cover both.
  const float mx = 0.5f * static_cast<float>(c.frame_width - 1),
              my = 0.5f * static_cast<float>(c.frame_height - 1);
  const float h = 0.5f * c.side;
  const std::array<v::Point2, 4> corners{
      {{mx - h, my - h}, {mx + h, my - h}, {mx + h, my + h}, {mx - h, my + h}}};
  const auto pose =
      v::PoseFromCorners(corners, 300, 300, v::CameraModel::ForFrame(c.frame_width, c.frame_height));
  EXPECT_NEAR(pose[12], 0, 1e-4);
  EXPECT_NEAR(pose[13], 0, 1e-4);
  // Depth is focal length times true width over seen width. The picture is 1 unit wide and the
  // expected value takes the frame's width as the focal length: 640 / 100 = 6.4 for the small
  // case.
  EXPECT_NEAR(pose[14], static_cast<float>(c.frame_width) / c.side, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentredPose,
                         ::testing::ValuesIn(std::vector<CentredCase>{
                             {"Small", 640, 480, 100},
                             {"FillingTheHeight", 640, 480, 480},
                             {"OddSizes", 641, 479, 201},
                         }),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// A card held close: the picture fills most of the frame, far larger than the thumbnail the
// corners are aligned with. Truth corners are the picture's edges in frame pixels.
struct CloseUpCase {
  const char* label;
  int picture;
  // Read only when side is not 0.
  int frame_width, frame_height;
  float side;  // 0: the frame is the picture itself
};

class CloseUp : public Recognition, public ::testing::WithParamInterface<CloseUpCase> {};

TEST_P(CloseUp, CornersStayWithinAFractionOfAPixel) {
  const CloseUpCase& c = GetParam();
  const v::Image& pic = pics_->images[static_cast<std::size_t>(c.picture)];
  v::Image frame;
  std::array<v::Point2, 4> truth;
  if (c.side == 0) {
    frame = pic;
    // An edge lies half a pixel outside the centre of the outermost pixel, so a picture W wide
    // runs from -0.5 to W - 0.5.
    const float w = static_cast<float>(pic.width) - 0.5f, h = static_cast<float>(pic.height) - 0.5f;
    truth = {{{-0.5f, -0.5f}, {w, -0.5f}, {w, h}, {-0.5f, h}}};
  } else {
    const float mx = 0.5f * static_cast<float>(c.frame_width - 1),
                my = 0.5f * static_cast<float>(c.frame_height - 1);
    const float h = 0.5f * c.side;
    truth = {{{mx - h, my - h}, {mx + h, my - h}, {mx + h, my + h}, {mx - h, my + h}}};
    frame = tools::RenderAt(pic, truth, pics_->background, c.frame_width, c.frame_height);
  }
  v::Detector detector;
  detector.load(Loaded());
  const auto found = detector.detect(frame.view());
  // Exactly one result: the other three loaded pictures must not match, and found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, c.picture);
  // Aligned with the frame as it came, the worst corner is 0.7-1.7 px off here.
  EXPECT_LT(CornerError(found[0].corners, truth), 0.6);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseUp,
                         ::testing::ValuesIn(std::vector<CloseUpCase>{
                             {"TheFrameIsThePicture", 0, 0, 0, 0},
                             {"AnotherPicture", 3, 0, 0, 0},
                             {"NinetyPercentOfTheHeight", 1, 640, 480, 440},
                         }),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// A picture gliding and turning across the background: truth corners for frame `f`.
std::array<v::Point2, 4> Glide(int f) {
  // The centre starts at (200, 230) and moves about 7.3 pixels a frame while the picture turns
  // 0.02 radians. By frame 23 it has turned some 26 degrees and is still well inside a 640 x 480
  // frame.
  const float cx = 200.0f + 7.0f * static_cast<float>(f), cy = 230.0f + 2.0f * static_cast<float>(f);
  const float a = 0.02f * static_cast<float>(f), half = 90;
  std::array<v::Point2, 4> c;
  const float dx[4] = {-1, 1, 1, -1}, dy[4] = {-1, -1, 1, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    // The upper edge is nine tenths of the lower one, 162 against 180 pixels, as if the picture
    // leaned away. Frame 0 gives (119, 140), (281, 140), (290, 320), (110, 320).
    const float x = dx[i] * half * (dy[i] < 0 ? 0.9f : 1.0f), y = dy[i] * half;
    c[i] = {cx + x * std::cos(a) - y * std::sin(a), cy + x * std::sin(a) + y * std::cos(a)};
  }
  return c;
}

TEST_F(Recognition, TracksAMovingPictureWithOneDetection) {
  v::RecognizerOptions o;
  o.mode = v::DetectionMode::Inline;
  o.inline_interval = 1000;  // detect only when nothing is tracked
  v::Recognizer rec(o);
  rec.load(Loaded());
  constexpr int kFrames = 24;
  for (int f = 0; f < kFrames; ++f) {
    const auto frame = tools::RenderAt(pics_->images[0], Glide(f), pics_->background, 640, 480);
    const auto got = rec.process(frame.view());
    // Inline detection answers within the same call, so even frame 0 must have its result.
    ASSERT_EQ(got.size(), 1u) << "frame " << f;
    EXPECT_EQ(got[0].name, pics_->data[0].name);
    EXPECT_LT(CornerError(got[0].corners, Glide(f)), kMaxCornerError) << "frame " << f;
  }
  // The 24 frames stay far below the interval of 1000, so a second detection would mean that the
  // track was lost on the way.
  EXPECT_EQ(rec.stats().detections, 1u);
  // Once the picture is gone, the track ends.
  std::mt19937 rng(9);
  const auto empty = tools::ComposeScene(pics_->pointers, {}, pics_->background, rng, {});
  // The first empty frame may still give a result, which is not looked at; by the second the track
  // must have ended.
  rec.process(empty.frame.view());
  EXPECT_TRUE(rec.process(empty.frame.view()).empty());
}

TEST_F(Recognition, BackgroundDetectionIsCarriedToTheCurrentFrame) {
  v::Recognizer rec;  // detection on the worker, which also builds the index
  rec.load(Loaded());
  // Without this wait, frame 0 might come before the index is ready, and the frame numbers checked
  // below would depend on timing.
  rec.wait_idle();
  ASSERT_TRUE(rec.loaded());
  int first_seen = -1;
  for (int f = 0; f < 8; ++f) {
    const auto frame = tools::RenderAt(pics_->images[2], Glide(f), pics_->background, 640, 480);
    const auto got = rec.process(frame.view());
    if (f == 0) {
      EXPECT_TRUE(got.empty()) << "a result before the worker could finish";
    }
    if (!got.empty()) {
      if (first_seen < 0) first_seen = f;
      EXPECT_EQ(got[0].name, pics_->data[2].name);
      // The picture moves about 7 pixels between frames, more than the 3 allowed, so corners left
      // where the worker saw them would fail. They have to be carried on to this frame.
      EXPECT_LT(CornerError(got[0].corners, Glide(f)), kMaxCornerError) << "frame " << f;
    }
    // Lets the worker finish with frame f before f + 1 is given, which makes frame 1 the first
    // with a result however fast the machine is.
    rec.wait_idle();
  }
  EXPECT_EQ(first_seen, 1);
  EXPECT_GE(rec.stats().merged, 1u);

  // A new load forgets the track, and the picture is not loaded any more.
  rec.load(pics_->subset({1}));
  // The picture glides on from where it was, so a track that outlived the load would still follow
  // it. Nothing waits after the load: frame 8 must be empty even if the new index is not ready
  // yet.
  for (int f = 8; f < 12; ++f) {
    const auto frame = tools::RenderAt(pics_->images[2], Glide(f), pics_->background, 640, 480);
    EXPECT_TRUE(rec.process(frame.view()).empty()) << "frame " << f;
    rec.wait_idle();
  }
}

TEST(PictureGenerator, SeedDecidesThePicture) {
  // Equal names give equal pixels, and changing one digit of the name is enough to give another
  // picture.
  const auto a = tools::GeneratePicture(tools::PictureSeed("Rare_A_0_1"));
  EXPECT_EQ(a.pixels, tools::GeneratePicture(tools::PictureSeed("Rare_A_0_1")).pixels);
  EXPECT_NE(a.pixels, tools::GeneratePicture(tools::PictureSeed("Rare_A_0_2")).pixels);
  EXPECT_EQ(a.width, tools::kPictureSide);
  // Plenty of texture: the picture seen square on fills its budgets, and the tilted views
  // add keypoints of their own.
  const v::BuildOptions o;
  const auto square_on = static_cast<std::size_t>(o.max_keypoints + o.small_keypoints + o.smaller_keypoints);
  const std::size_t all = v::BuildTrackerData("Rare_A_0_1", a.view()).keypoints.size();
  // The tilted views must add more than a quarter of ten view budgets and at most all of them: if
  // a view's budget were 100, more than 250 and no more than 1000 keypoints.
  EXPECT_GT(all, square_on + 10u * o.view_keypoints / 4);
  EXPECT_LE(all, square_on + 10u * o.view_keypoints);
}

}  // namespace
