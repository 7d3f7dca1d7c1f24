#pragma once
// OpenCV views of our plain images; internal to the vision layer.
#include <opencv2/core.hpp>

#include "platform/vision/image.hpp"

namespace vision::detail {

// Wraps without copying; the view must outlive the Mat.
cv::Mat Wrap(const ImageView& view);
// A new 8-bit single-channel copy.
cv::Mat ToGray(const ImageView& view);
cv::Mat ToBgr(const ImageView& view);
Image FromMat(const cv::Mat& mat);  // Gray8 or Bgr8

}  // namespace vision::detail
