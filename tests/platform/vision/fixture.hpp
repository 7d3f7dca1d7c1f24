#pragma once
// A small scene fixture: a few generated pictures with tracker data, and a background that
// is as busy as the pictures themselves, so that a careless matcher finds things in it.
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/vision/detail/cv_image.hpp"
#include "tools/vision/picture_generator.hpp"
#include "platform/vision/tracker_builder.hpp"

namespace tazo_test {

namespace v = vision;

struct Pictures {
  std::vector<v::Image> images;
  std::vector<trackerdata::TrackerData> data;
  std::vector<const v::Image*> pointers;
  v::Image background;

  explicit Pictures(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "Rare_Fixture_" + std::to_string(i) + "_1";
      images.push_back(tools::GeneratePicture(tools::PictureSeed(name)));
      data.push_back(v::BuildTrackerData(name, images.back().view()));
    }
    for (const auto& im : images) pointers.push_back(&im);
    // Another generated picture, blurred a little and stretched to frame size.
    cv::Mat bg = v::detail::ToBgr(tools::GeneratePicture(0xBAC6, 640, 480).view());
    cv::GaussianBlur(bg, bg, cv::Size(), 1.5);
    background = v::detail::FromMat(bg);
  }

  std::vector<trackerdata::TrackerData> subset(std::initializer_list<int> ids) const {
    std::vector<trackerdata::TrackerData> out;
    for (int id : ids) out.push_back(data[static_cast<std::size_t>(id)]);
    return out;
  }
};

inline double CornerError(const std::array<v::Point2, 4>& a, const std::array<v::Point2, 4>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < 4; ++i)
    worst = std::max(worst, static_cast<double>(std::hypot(a[i].x - b[i].x, a[i].y - b[i].y)));
  return worst;
}

}  // namespace tazo_test
