// The painted camera picture of a scripted view: each picture where the camera model
// (fx = fy = picture width, principal point at the centre, y up) puts it.
#include "platform/render/camera_view.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::shared_ptr<const render::Texture> Red() {
  auto t = std::make_shared<render::Texture>(64, 64);
  auto& px = const_cast<std::vector<std::uint8_t>&>(t->pixels());
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 1] = 0, px[i + 2] = 0, px[i + 3] = 255;
  return t;
}

bool is(const ar::CameraImage& img, int x, int y, int r, int g, int b) {
  const auto* p = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
  return p[0] == r && p[1] == g && p[2] == b;
}

// The bounding box of the pixels of one colour: left, top, right, bottom (exclusive).
std::array<int, 4> box_of(const ar::CameraImage& img, int r, int g, int b) {
  std::array<int, 4> box{img.width, img.height, 0, 0};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (is(img, x, y, r, g, b))
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
  return box;
}

struct PlacementCase {
  const char* name;
  engine::Vec3 at;  // metres, camera space, y up
};

class Painted : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Painted, PictureLiesWhereTheCameraModelPutsIt) {
  render::SimulatedCameraView view([](const std::string&) { return Red(); });
  ar::CameraFrame frame;
  frame.width = 720;
  frame.height = 960;
  const engine::Vec3 p = GetParam().at;
  frame.in_view.push_back({"Pic", engine::Mat4::translation(p)});
  const auto img = view.paint(frame);
  ASSERT_EQ(img->width, 720);
  ASSERT_EQ(img->height, 960);
  // A 5 cm picture: corners at x +- 0.025, y +- 0.025 in its plane.
  const double fx = 720, cx = 360, cy = 480;
  const double left = cx + fx * (p.x - 0.025) / p.z, right = cx + fx * (p.x + 0.025) / p.z;
  const double top = cy - fx * (p.y + 0.025) / p.z, bottom = cy - fx * (p.y - 0.025) / p.z;
  const auto box = box_of(*img, 255, 0, 0);
  EXPECT_NEAR(box[0], left, 1.0);
  EXPECT_NEAR(box[2], right, 1.0);
  EXPECT_NEAR(box[1], top, 1.0);
  EXPECT_NEAR(box[3], bottom, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Painted,
                         ::testing::Values(PlacementCase{"Ahead", {0, 0, 0.3f}},
                                           PlacementCase{"RightAndUp", {0.03f, 0.02f, 0.3f}},  // up is fewer rows
                                           PlacementCase{"LeftAndNear", {-0.02f, -0.01f, 0.2f}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Painted, TurnedAwayThePictureNarrowsAndBehindTheCameraItIsNotPainted) {
  render::SimulatedCameraView view([](const std::string&) { return Red(); });
  ar::CameraFrame frame;
  frame.width = 720;
  frame.height = 960;
  // Tipped back 60 degrees about its x axis: its top edge goes away from the camera and its
  // bottom edge, now the widest part, comes nearer.
  frame.in_view.push_back({"Pic", engine::Mat4::trs({0, 0, 0.3f}, {60, 0, 0}, {1, 1, 1})});
  auto box = box_of(*view.paint(frame), 255, 0, 0);
  const double s = std::sin(60 * 3.14159265 / 180), c = std::cos(60 * 3.14159265 / 180);
  const double near_z = 0.3 - 0.025 * s, far_z = 0.3 + 0.025 * s;
  EXPECT_NEAR(box[2] - box[0], 720 * 0.05 / near_z, 1.5);
  EXPECT_NEAR(box[1], 480 - 720 * 0.025 * c / far_z, 1.0);
  EXPECT_NEAR(box[3], 480 + 720 * 0.025 * c / near_z, 1.0);

  frame.in_view = {{"Pic", engine::Mat4::translation({0, 0, -0.3f})}};
  box = box_of(*view.paint(frame), 255, 0, 0);
  EXPECT_EQ(box[2], 0) << "nothing red";
}

TEST(Painted, AMissingPictureIsAMagentaSquareAndAFrameWithoutASizeGetsTheScriptedOne) {
  render::SimulatedCameraView view([](const std::string&) { return nullptr; });
  ar::CameraFrame frame;  // no size
  frame.in_view.push_back({"Nowhere", engine::Mat4::translation({0, 0, 0.3f})});
  const auto img = view.paint(frame);
  EXPECT_EQ(img->width, ar::kScriptedFrameWidth);
  EXPECT_EQ(img->height, ar::kScriptedFrameHeight);
  EXPECT_TRUE(is(*img, img->width / 2, img->height / 2, 255, 0, 255));
  EXPECT_FALSE(is(*img, 5, 5, 255, 0, 255));
}

}  // namespace
