#include "platform/vision/tracker_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detail/features.hpp"

namespace vision {
namespace {

constexpr int kSmallSide = 128;

// ORB keypoints of `work`, a scaled copy of the picture, appended in picture coordinates.
void Extract(const cv::Mat& work, double to_picture, int budget, int levels, std::vector<cv::KeyPoint>& kps,
             cv::Mat& desc) {
  // A wide plain border lets ORB describe corners right at the picture's edge, which it
  // otherwise skips; in a frame those edges are where the picture meets the background.
  const int pad = std::max(40, work.cols / 8);
  cv::Mat padded;
  cv::copyMakeBorder(work, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(cv::mean(work)[0]));
  cv::Mat mask(padded.size(), CV_8U, cv::Scalar(0));
  // Keypoints may sit a little outside the picture (their patch still mostly inside).
  const int reach = 6;
  mask(cv::Rect(pad - reach, pad - reach, work.cols + 2 * reach, work.rows + 2 * reach)).setTo(255);
  std::vector<cv::KeyPoint> found;
  cv::Mat d;
  detail::PictureOrb(budget, levels)->detectAndCompute(padded, mask, found, d);
  const float f = static_cast<float>(to_picture);
  for (cv::KeyPoint k : found) {
    // Pixel (i, j) of `work` averages [i, i+1) x [j, j+1) of it scaled: its centre is at
    // picture coordinates (i + 0.5) * f, and the picture's corners at (0, 0) and (w, h).
    k.pt =
        (detail::FullScale(k) - cv::Point2f(static_cast<float>(pad) - 0.5f, static_cast<float>(pad) - 0.5f)) *
        f;
    k.size *= f;
    kps.push_back(k);
  }
  if (!d.empty()) desc.push_back(d);
}

}  // namespace

trackerdata::TrackerData BuildTrackerData(const std::string& name, const ImageView& picture,
                                          const BuildOptions& options) {
  cv::Mat gray = detail::ToGray(picture);
  const double scale = static_cast<double>(options.working_side) / std::max(gray.cols, gray.rows);
  cv::Mat work;
  cv::resize(gray, work, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);

  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  const int small_budget = options.max_keypoints / 5;
  Extract(work, 1.0 / scale, options.max_keypoints - small_budget, 8, kps, desc);
  // ORB gives its coarsest levels few keypoints, and a medallion far from the camera fills
  // only a hundred pixels or so of a frame: extract that size on its own, with its own budget.
  const double small_scale = static_cast<double>(kSmallSide) / std::max(gray.cols, gray.rows);
  if (small_scale < 0.5 * scale && small_budget > 0) {
    cv::Mat small;
    cv::resize(gray, small, cv::Size(), small_scale, small_scale, cv::INTER_AREA);
    Extract(small, 1.0 / small_scale, small_budget, 3, kps, desc);
  }

  trackerdata::TrackerData d;
  d.name = name;
  d.width = static_cast<std::uint32_t>(gray.cols);
  d.height = static_cast<std::uint32_t>(gray.rows);
  if (kps.empty()) return d;
  if (options.thumbnail_side > 0) {
    const double ts =
        static_cast<double>(std::min(options.thumbnail_side, 512)) / std::max(gray.cols, gray.rows);
    const int tw = std::max(1, static_cast<int>(std::lround(gray.cols * ts)));
    const int th = std::max(1, static_cast<int>(std::lround(gray.rows * ts)));
    cv::Mat thumb;
    cv::resize(gray, thumb, cv::Size(tw, th), 0, 0, cv::INTER_AREA);
    d.thumbnail_width = static_cast<std::uint32_t>(tw);
    d.thumbnail_height = static_cast<std::uint32_t>(th);
    d.thumbnail.assign(thumb.datastart, thumb.dataend);
  }
  d.kind = trackerdata::DescriptorKind::Orb;
  d.descriptor_size = static_cast<std::uint32_t>(desc.cols);
  d.keypoints.reserve(kps.size());
  for (const cv::KeyPoint& k : kps)
    d.keypoints.push_back({k.pt.x, k.pt.y, k.size, k.angle, k.response, k.octave});
  d.descriptors.resize(desc.total());
  for (int i = 0; i < desc.rows; ++i) {
    std::memcpy(d.descriptors.data() + static_cast<std::size_t>(i) * desc.cols, desc.ptr(i),
                static_cast<std::size_t>(desc.cols));
  }
  return d;
}

}  // namespace vision
