// The recogniser as a recognition source: poses in the seam's axes and units, the end of a
// folder, unreadable frames, and the camera's folder factory.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/ar/camera.hpp"
#include "platform/engine/log.hpp"
#include "tools/vision/picture_generator.hpp"
#include "tools/vision/synthetic_scene.hpp"
#include "platform/vision/tracker_builder.hpp"
#include "platform/vision/vision_source.hpp"
#include "testing/temp_folder.hpp"

namespace fs = std::filesystem;
namespace v = vision;

namespace {

constexpr float kWidth = 0.05f;  // metres

v::VisionSourceOptions InlineOptions() {
  v::VisionSourceOptions o;
  o.recognizer.mode = v::DetectionMode::Inline;
  o.picture_width = kWidth;
  return o;
}

class VisionSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    picture_ = tools::GeneratePicture(tools::PictureSeed("Rare_Seam_0_1"));
    data_ = v::BuildTrackerData("Rare_Seam_0_1", picture_.view());
    background_ = tools::GeneratePicture(0x5EA7, 640, 480);
  }

  // One frame with the picture at these frame corners, written as the folder's next file.
  void write_frame(const std::string& file, const std::array<v::Point2, 4>& corners) {
    v::WriteImage((dir_ / file).string(), tools::RenderAt(picture_, corners, background_, 640, 480).view());
  }

  tazo::testing::TempFolder folder_{"tazo-vision-source"};
  const fs::path& dir_ = folder_.path();
  v::Image picture_, background_;
  trackerdata::TrackerData data_;
};

TEST(VisionSighting, FlipsTheYAxisAndScalesToMetres) {
  v::Recognition r;
  r.name = "Rare_Seam_0_1";
  // Turned about x by a little; centre right of and below the frame's centre (image axes).
  const float c = 0.8f, s = 0.6f;
  r.pose = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0.5f, 0.25f, 4.0f, 1};
  ar::Sighting got = v::ToSighting(r, 0.1f);
  EXPECT_EQ(got.name, r.name);
  const engine::Mat4& p = got.pose;
  EXPECT_FLOAT_EQ(p.at(0, 3), 0.05f);
  EXPECT_FLOAT_EQ(p.at(1, 3), -0.025f);  // below the centre is down: negative y
  EXPECT_FLOAT_EQ(p.at(2, 3), 0.4f);
  EXPECT_FLOAT_EQ(p.at(1, 1), c);
  EXPECT_FLOAT_EQ(p.at(2, 2), c);
  EXPECT_FLOAT_EQ(p.at(2, 1), -s);
  EXPECT_FLOAT_EQ(p.at(1, 2), s);
  EXPECT_FLOAT_EQ(p.at(3, 3), 1);
}

// A picture of one width turned about its horizontal axis, placed in front of the camera the
// recogniser assumes (fx = fy = 640, centre (320, 240)); lengths in picture widths, image axes.
struct PoseCase {
  const char* name;
  float x, y, depth;  // the picture's centre: right, down, ahead
  float tilt;         // degrees about the picture's horizontal axis; positive: its top leans away
  friend void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }
};

std::array<v::Point2, 4> Project(const PoseCase& pc) {
  const float t = pc.tilt * 3.14159265f / 180, c = std::cos(t), s = std::sin(t);
  const float corner[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  std::array<v::Point2, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const float px = pc.x + corner[i][0], py = pc.y + corner[i][1] * c, pz = pc.depth - corner[i][1] * s;
    out[i] = {320 + 640 * px / pz, 240 + 640 * py / pz};
  }
  return out;
}

class VisionSourcePose : public VisionSourceTest, public ::testing::WithParamInterface<PoseCase> {};

TEST_P(VisionSourcePose, PoseIsInTheSeamsAxesAndInMetres) {
  const PoseCase& pc = GetParam();
  write_frame("f0.png", Project(pc));
  v::VisionSource src(v::OpenFolderSource(dir_.string()), InlineOptions());
  src.set_pictures({data_});
  ar::CameraFrame frame = src.next_frame();
  ASSERT_EQ(frame.in_view.size(), 1u);
  const engine::Mat4& p = frame.in_view[0].pose;
  // y up: a picture above the frame's centre has a positive y.
  const engine::Vec3 at = p.position();
  EXPECT_NEAR(at.x, pc.x * kWidth, 0.002f);
  EXPECT_NEAR(at.y, -pc.y * kWidth, 0.002f);
  EXPECT_NEAR(at.z, pc.depth * kWidth, 0.004f);
  // The picture's x runs right along the frame; its y towards its top edge, which leans
  // away (+z) for a positive tilt; its z away from the camera.
  const float t = pc.tilt * 3.14159265f / 180;
  EXPECT_NEAR(p.at(0, 0), 1, 0.03f);
  EXPECT_NEAR(p.at(1, 1), std::cos(t), 0.03f);
  EXPECT_NEAR(p.at(2, 1), std::sin(t), 0.03f);
  EXPECT_NEAR(p.at(1, 2), -std::sin(t), 0.03f);
  EXPECT_NEAR(p.at(2, 2), std::cos(t), 0.03f);
}

INSTANTIATE_TEST_SUITE_P(Cases, VisionSourcePose,
                         ::testing::Values(PoseCase{"SquareUpperRight", 0.8f, -0.4f, 3.0f, 0},
                                           PoseCase{"SquareLowerLeft", -0.7f, 0.5f, 3.5f, 0},
                                           PoseCase{"TopLeansAway", 0.1f, 0, 2.5f, 30},
                                           PoseCase{"BottomLeansAway", 0, 0.2f, 2.5f, -30}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(VisionSourceTest, UnreadableFrameIsOneErrorAndTheFolderPlaysOnToItsEnd) {
  const std::array<v::Point2, 4> q{{{200, 120}, {440, 120}, {440, 360}, {200, 360}}};
  write_frame("a.png", q);
  folder_.write_text("b.png", "not a picture");
  write_frame("c.png", q);
  v::VisionSource src(v::OpenFolderSource(dir_.string()), InlineOptions());
  src.set_pictures({data_});
  engine::LogCapture log;
  EXPECT_EQ(src.next_frame().in_view.size(), 1u);
  EXPECT_TRUE(src.next_frame().in_view.empty());
  EXPECT_TRUE(log.contains_substring("Camera: "));
  EXPECT_FALSE(src.finished());
  EXPECT_EQ(src.next_frame().in_view.size(), 1u);
  EXPECT_TRUE(src.next_frame().in_view.empty());
  EXPECT_TRUE(src.finished());
  EXPECT_EQ(src.stats().frames, 2u);
  EXPECT_EQ(src.stats().errors, 1u);
  EXPECT_EQ(src.stats().frames_with_sighting, 2u);
}

TEST_F(VisionSourceTest, PicturesNotLoadedAreNotSeen) {
  write_frame("a.png", {{{200, 120}, {440, 120}, {440, 360}, {200, 360}}});
  v::VisionSource src(v::OpenFolderSource(dir_.string()), InlineOptions());
  src.set_pictures(
      {v::BuildTrackerData("Rare_Other_0_2", tools::GeneratePicture(tools::PictureSeed("Rare_Other_0_2")).view())});
  EXPECT_TRUE(src.next_frame().in_view.empty());
}

TEST_F(VisionSourceTest, CameraStartsFromAFolderOfPhotosThroughTheFactory) {
  write_frame("a.png", {{{200, 120}, {440, 120}, {440, 360}, {200, 360}}});
  fs::create_directories(dir_ / "empty");
  ar::CameraDevice camera;
  camera.set_folder_source_factory(v::MakeFolderSourceFactory(InlineOptions()));
  engine::LogCapture log;
  EXPECT_EQ(camera.start_from_folder((dir_ / "empty").string()), ar::ResultCode::InvalidSimulationData);
  EXPECT_TRUE(log.contains_substring("no PNG or JPEG frames"));
  ASSERT_EQ(camera.start_from_folder(dir_.string()), ar::ResultCode::Success);
  ar::RecognitionSource* src = camera.source();
  ASSERT_NE(src, nullptr);
  src->set_pictures({data_});
  ar::CameraFrame frame = src->next_frame();
  ASSERT_EQ(frame.in_view.size(), 1u);
  EXPECT_EQ(frame.in_view[0].name, "Rare_Seam_0_1");
}

TEST(VisionSourceOpen, MissingPathIsAnError) {
  EXPECT_THROW(v::OpenVisionSource("/nonexistent/tazo-frames"), v::ImageError);
}

}  // namespace
