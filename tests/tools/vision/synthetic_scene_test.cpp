// The generated scenes are the recogniser's ground truth: where they say a picture's corners
// are must be where it was drawn, to a small fraction of a pixel, and the camera placement
// must be the camera the recogniser assumes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <random>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detector.hpp"
#include "tools/vision/synthetic_scene.hpp"

namespace {

namespace v = vision;

constexpr std::uint8_t kDark = 64, kLight = 192;

struct GeometryCase {
  const char* label;
  tools::Placement placement;
  tools::TiltDraw tilt_draw;
  float max_tilt;
  float min_width;
  float max_width;
  unsigned seed;
};

class SceneGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Area and centre of a polygon.
std::pair<double, cv::Point2d> AreaAndCentre(const std::array<v::Point2, 4>& q) {
  double a = 0, cx = 0, cy = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const v::Point2 p = q[i], n = q[(i + 1) % 4];
    const double cross = static_cast<double>(p.x) * n.y - static_cast<double>(n.x) * p.y;
    a += cross;
    cx += (p.x + n.x) * cross;
    cy += (p.y + n.y) * cross;
  }
  return {a / 2, {cx / (3 * a), cy / (3 * a)}};
}

TEST_P(SceneGeometry, TruthIsWhereThePictureIsDrawn) {
  const GeometryCase& c = GetParam();
  // A plain light picture on a plain dark background: the light in each pixel says how much
  // of it the picture covers.
  const v::Image picture{300, 240, v::PixelFormat::Gray8, std::vector<std::uint8_t>(300 * 240, kLight)};
  const v::Image background{320, 240, v::PixelFormat::Gray8, std::vector<std::uint8_t>(320 * 240, kDark)};
  tools::SceneOptions o;
  o.placement = c.placement;
  o.tilt_draw = c.tilt_draw;
  o.max_tilt_degrees = c.max_tilt;
  o.min_width_fraction = c.min_width;
  o.max_width_fraction = c.max_width;
  o.max_blur_sigma = 0;
  o.max_noise_sigma = 0;
  o.max_brightness_change = 0;
  o.max_bias = 0;
  std::mt19937 rng(c.seed);
  const tools::SceneFrame scene = tools::ComposeScene({&picture}, {0}, background, rng, o);
  ASSERT_EQ(scene.placed.size(), 1u);
  const tools::PlacedPicture& p = scene.placed[0];

  float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
  for (const auto& q : p.corners) {
    minx = std::min(minx, q.x), maxx = std::max(maxx, q.x), miny = std::min(miny, q.y),
    maxy = std::max(maxy, q.y);
  }
  EXPECT_NEAR((maxx - minx) / static_cast<float>(o.width), p.width_fraction, 1e-3);
  EXPECT_GE(p.width_fraction, c.min_width);
  EXPECT_LE(p.width_fraction, c.max_width);
  EXPECT_LE(p.tilt_degrees, c.max_tilt);

  const cv::Mat gray = v::detail::ToGray(scene.frame.view());
  // Only around the picture, where the sensor's noise weighs little.
  double area = 0, sx = 0, sy = 0;
  for (int y = std::max(0, static_cast<int>(miny) - 4); y < std::min(gray.rows, static_cast<int>(maxy) + 5);
       ++y) {
    for (int x = std::max(0, static_cast<int>(minx) - 4); x < std::min(gray.cols, static_cast<int>(maxx) + 5);
         ++x) {
      const double cover = (gray.at<std::uint8_t>(y, x) - kDark) / static_cast<double>(kLight - kDark);
      area += cover;
      sx += cover * x;
      sy += cover * y;
    }
  }
  const auto [want_area, want_centre] = AreaAndCentre(p.corners);
  EXPECT_NEAR(area / want_area, 1.0, 0.01);
  // A picture drawn half a pixel off would be caught here.
  EXPECT_NEAR(sx / area, want_centre.x, 0.05);
  EXPECT_NEAR(sy / area, want_centre.y, 0.05);

  if (c.placement == tools::Placement::Camera) {
    // The pose the recogniser would compute from the truth: the picture's distance and its
    // tilt from the line of sight are those reported.
    const auto pose = v::PoseFromCorners(p.corners, 300, 240, v::CameraModel::ForFrame(o.width, o.height));
    const cv::Vec3d t(pose[12], pose[13], pose[14]), normal(pose[8], pose[9], pose[10]);
    EXPECT_NEAR(cv::norm(t), p.distance, 2e-3 * p.distance);
    const double tilt = std::acos(std::abs(normal.dot(t)) / cv::norm(t)) * 180 / CV_PI;
    EXPECT_NEAR(tilt, p.tilt_degrees, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneGeometry,
    ::testing::ValuesIn(std::vector<GeometryCase>{
        {"ScaledFrontal", tools::Placement::Scaled, tools::TiltDraw::ByAngle, 5, 0.3f, 0.4f, 3},
        {"ScaledTilted", tools::Placement::Scaled, tools::TiltDraw::ByAngle, 50, 0.3f, 0.5f, 4},
        {"CameraFrontalSmall", tools::Placement::Camera, tools::TiltDraw::BySolidAngle, 5, 0.15f, 0.2f, 5},
        {"CameraTiltedLarge", tools::Placement::Camera, tools::TiltDraw::BySolidAngle, 55, 0.5f, 0.6f, 6},
        {"CameraTiltedByAngle", tools::Placement::Camera, tools::TiltDraw::ByAngle, 55, 0.25f, 0.4f, 7},
    }),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HandHeldScene, ReportsWhatTheCameraDid) {
  // Every fault in every frame: the conditions say so, and a dark frame is dark.
  const v::Image picture{300, 300, v::PixelFormat::Gray8, std::vector<std::uint8_t>(300 * 300, kLight)};
  const v::Image background{320, 240, v::PixelFormat::Gray8, std::vector<std::uint8_t>(320 * 240, kLight)};
  tools::SceneOptions o = tools::HandHeldScene();
  o.motion_blur_share = 1;
  o.low_light_share = 1;
  std::mt19937 rng(8);
  const tools::SceneFrame scene = tools::ComposeScene({&picture}, {0}, background, rng, o);
  EXPECT_GE(scene.conditions.motion_blur, o.min_motion_blur);
  EXPECT_LE(scene.conditions.motion_blur, o.max_motion_blur);
  EXPECT_GE(scene.conditions.low_light_gain, o.min_low_light_gain);
  EXPECT_LE(scene.conditions.low_light_gain, o.max_low_light_gain);
  if (tools::CompressesFrames()) {
    EXPECT_GE(scene.conditions.jpeg_quality, o.min_jpeg_quality);
    EXPECT_LE(scene.conditions.jpeg_quality, o.max_jpeg_quality);
  } else {
    EXPECT_EQ(scene.conditions.jpeg_quality, 0);
  }
  const double mean = cv::mean(v::detail::ToGray(scene.frame.view()))[0];
  EXPECT_NEAR(mean, kLight * scene.conditions.low_light_gain, 8);
}

}  // namespace
