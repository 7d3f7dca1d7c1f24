// Tracker data built from a picture: its tilted views must describe the picture where a
// camera sees it turned away, and in the picture's own coordinates.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detail/features.hpp"
#include "platform/vision/tracker_builder.hpp"
#include "tools/vision/picture_generator.hpp"
#include "tools/vision/synthetic_scene.hpp"

namespace {

namespace v = vision;

// Frame keypoints whose best match in `data` (clearly better than the second) is the
// picture keypoint that the truth puts under them.
int CorrectMatches(const tools::SceneFrame& scene, const trackerdata::TrackerData& data) {
  const cv::Mat gray = v::detail::ToGray(scene.frame.view());
  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  v::detail::FrameOrb(3000)->detectAndCompute(gray, cv::noArray(), kps, desc);
  for (cv::KeyPoint& k : kps) k.pt = v::detail::FullScale(k);
  const cv::Mat pic_desc(static_cast<int>(data.keypoints.size()), 32, CV_8U,
                         const_cast<std::uint8_t*>(data.descriptors.data()));
  const float w = static_cast<float>(data.width), h = static_cast<float>(data.height);
  const std::vector<cv::Point2f> src{{0, 0}, {w, 0}, {w, h}, {0, h}};
  std::vector<cv::Point2f> dst;
  for (const auto& c : scene.placed[0].corners) dst.emplace_back(c.x, c.y);
  const cv::Mat truth = cv::getPerspectiveTransform(src, dst);
  std::vector<std::vector<cv::DMatch>> knn;
  cv::BFMatcher(cv::NORM_HAMMING).knnMatch(desc, pic_desc, knn, 2);
  int correct = 0;
  for (const auto& m : knn) {
    if (m.size() < 2 || m[0].distance >= 0.8f * m[1].distance) continue;
    const auto& k = data.keypoints[static_cast<std::size_t>(m[0].trainIdx)];
    std::vector<cv::Point2f> at;
    cv::perspectiveTransform(std::vector<cv::Point2f>{{k.x, k.y}}, at, truth);
    if (cv::norm(at[0] - kps[static_cast<std::size_t>(m[0].queryIdx)].pt) < 3) ++correct;
  }
  return correct;
}

struct ViewCase {
  const char* label;
  float min_tilt;
  float max_tilt;
  double min_gain;  // correct matches with the views over those without
};

class TiltedViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(TiltedViews, AddCorrectMatchesWhereTheCardIsTurned) {
  const ViewCase& c = GetParam();
  const v::Image picture = tools::GeneratePicture(tools::PictureSeed("Rare_Views_0_1"));
  v::BuildOptions square_on;
  square_on.view_keypoints = 0;
  const auto plain = v::BuildTrackerData("Rare_Views_0_1", picture.view(), square_on);
  const auto viewed = v::BuildTrackerData("Rare_Views_0_1", picture.view());
  ASSERT_GT(viewed.keypoints.size(), plain.keypoints.size());

  // The views add to the keypoints of the picture seen square on, which stay first.
  for (std::size_t i = 0; i < plain.keypoints.size(); ++i) ASSERT_EQ(viewed.keypoints[i], plain.keypoints[i]);

  const cv::Mat bg = v::detail::ToBgr(tools::GeneratePicture(0xB6, 640, 480).view());
  cv::Mat blurred;
  cv::GaussianBlur(bg, blurred, cv::Size(), 2);
  const v::Image background = v::detail::FromMat(blurred);
  tools::SceneOptions o;
  o.placement = tools::Placement::Camera;
  o.tilt_draw = tools::TiltDraw::BySolidAngle;
  o.min_tilt_degrees = c.min_tilt;
  o.max_tilt_degrees = c.max_tilt;
  o.min_width_fraction = 0.4f;
  o.max_width_fraction = 0.5f;
  int with = 0, without = 0;
  std::mt19937 rng(31);
  for (int n = 0; n < 3; ++n) {
    const auto scene = tools::ComposeScene({&picture}, {0}, background, rng, o);
    ASSERT_EQ(scene.placed.size(), 1u);
    with += CorrectMatches(scene, viewed);
    without += CorrectMatches(scene, plain);
  }
  EXPECT_GE(with, c.min_gain * without) << "with the views " << with << ", without " << without;
  EXPECT_GE(with, 60);
}

INSTANTIATE_TEST_SUITE_P(Cases, TiltedViews,
                         ::testing::ValuesIn(std::vector<ViewCase>{
                             // Nearly square on, the views must not crowd out the picture's own matches.
                             {"SquareOn", 0, 10, 0.9},
                             {"Steep", 50, 55, 1.5},
                         }),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
