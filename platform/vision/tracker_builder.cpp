#include "platform/vision/tracker_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detail/features.hpp"

namespace ar::vision {

TrackerData BuildTrackerData(const std::string& name, const ImageView& picture,
                             const BuildOptions& options) {
  cv::Mat gray = detail::ToGray(picture);
  const double scale =
      static_cast<double>(options.working_side) / std::max(gray.cols, gray.rows);
  cv::Mat work;
  cv::resize(gray, work, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);

  // A wide plain border lets ORB describe corners right at the picture's edge, which it
  // otherwise skips; in a frame those edges are where the picture meets the background.
  const int pad = std::max(32, work.cols / 8);
  cv::Mat padded;
  cv::copyMakeBorder(work, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT,
                     cv::Scalar(cv::mean(work)[0]));
  cv::Mat mask(padded.size(), CV_8U, cv::Scalar(0));
  // Keypoints may sit a little outside the picture (their patch still mostly inside).
  const int reach = 6;
  mask(cv::Rect(pad - reach, pad - reach, work.cols + 2 * reach, work.rows + 2 * reach)).setTo(255);

  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  detail::PictureOrb(options.max_keypoints)->detectAndCompute(padded, mask, kps, desc);

  TrackerData d;
  d.name = name;
  d.width = static_cast<std::uint32_t>(gray.cols);
  d.height = static_cast<std::uint32_t>(gray.rows);
  if (kps.empty()) return d;
  if (options.thumbnail_side > 0) {
    const double ts = static_cast<double>(std::min(options.thumbnail_side, 512)) / std::max(gray.cols, gray.rows);
    const int tw = std::max(1, static_cast<int>(std::lround(gray.cols * ts)));
    const int th = std::max(1, static_cast<int>(std::lround(gray.rows * ts)));
    cv::Mat thumb;
    cv::resize(gray, thumb, cv::Size(tw, th), 0, 0, cv::INTER_AREA);
    d.thumbnail_width = static_cast<std::uint32_t>(tw);
    d.thumbnail_height = static_cast<std::uint32_t>(th);
    d.thumbnail.assign(thumb.datastart, thumb.dataend);
  }
  d.kind = DescriptorKind::Orb;
  d.descriptor_size = static_cast<std::uint32_t>(desc.cols);
  d.keypoints.reserve(kps.size());
  const float inv = static_cast<float>(1.0 / scale);
  for (const cv::KeyPoint& k : kps) {
    d.keypoints.push_back({(k.pt.x - static_cast<float>(pad)) * inv, (k.pt.y - static_cast<float>(pad)) * inv,
                           k.size * inv, k.angle, k.response, k.octave});
  }
  d.descriptors.resize(desc.total());
  for (int i = 0; i < desc.rows; ++i) {
    std::memcpy(d.descriptors.data() + static_cast<std::size_t>(i) * desc.cols, desc.ptr(i),
                static_cast<std::size_t>(desc.cols));
  }
  return d;
}

}  // namespace ar::vision
