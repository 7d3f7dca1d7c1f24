#include "platform/vision/tracker_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <tuple>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detail/features.hpp"

namespace vision {
namespace {

// The shrunk copies of the picture: ORB gives its coarsest levels few keypoints, and a
// medallion far from the camera fills only a hundred pixels or so of a frame.
constexpr int kSmallSide = 128;
constexpr int kSmallerSide = 96;
// Tilted views: a picture turned 45 degrees or more away from the camera is squeezed so far
// across one axis that ORB's descriptors of it no longer match those of the picture seen
// square on. Views at 35 and 55 degrees, in directions spread over half a turn (ORB's own
// orientation covers the rest), span the tilts a hand holds a card at.
struct Tilt {
  double degrees;
  int directions;
};
constexpr std::array<Tilt, 2> kViews{{{35, 4}, {55, 6}}};
// A view's keypoint that lands within this many working pixels of one already kept, with a
// descriptor at most this far from it, adds nothing but search time; about half of them
// are dropped so, and recall on the bench stays where it was.
constexpr float kSameSpot = 3;
constexpr int kSameDescriptor = 50;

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

// ORB keypoints of `work` as a camera sees it tilted by `tilt_degrees` about an axis at
// `axis_degrees`: squeezed by cos(tilt) across that axis, after a blur that keeps the
// squeeze from aliasing. Appended in picture coordinates.
void ExtractView(const cv::Mat& work, double to_picture, double tilt_degrees, double axis_degrees, int budget,
                 int levels, std::vector<cv::KeyPoint>& kps, cv::Mat& desc) {
  const double t = 1 / std::cos(tilt_degrees * CV_PI / 180);
  const int pad = std::max(40, work.cols / 8);
  // Turn the squeeze direction onto x, about the picture's centre, on a canvas that holds
  // the turned picture and a plain border.
  const cv::Point2f centre(static_cast<float>(work.cols - 1) / 2, static_cast<float>(work.rows - 1) / 2);
  cv::Mat r = cv::getRotationMatrix2D(centre, axis_degrees, 1.0);
  const cv::Rect2f box =
      cv::RotatedRect(centre, cv::Size2f(static_cast<float>(work.cols), static_cast<float>(work.rows)),
                      static_cast<float>(axis_degrees))
          .boundingRect2f();
  const int pad_x = static_cast<int>(std::ceil(pad * t));
  const cv::Size canvas(static_cast<int>(std::ceil(box.width)) + 2 * pad_x,
                        static_cast<int>(std::ceil(box.height)) + 2 * pad);
  r.at<double>(0, 2) += canvas.width / 2.0 - 0.5 - centre.x;
  r.at<double>(1, 2) += canvas.height / 2.0 - 0.5 - centre.y;
  const double mean = cv::mean(work)[0];
  cv::Mat turned, turned_mask;
  cv::warpAffine(work, turned, r, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(mean));
  cv::warpAffine(cv::Mat(work.size(), CV_8U, cv::Scalar(255)), turned_mask, r, canvas, cv::INTER_NEAREST,
                 cv::BORDER_CONSTANT, cv::Scalar(0));
  const double sigma = 0.8 * std::sqrt(t * t - 1);
  const int k = 2 * static_cast<int>(std::ceil(3 * sigma)) + 1;
  cv::GaussianBlur(turned, turned, cv::Size(k, 1), sigma, 0);
  const int view_cols = std::max(1, static_cast<int>(std::lround(canvas.width / t)));
  const double squeeze = static_cast<double>(canvas.width) / view_cols;
  cv::Mat view, mask;
  cv::resize(turned, view, cv::Size(view_cols, canvas.height), 0, 0, cv::INTER_LINEAR);
  cv::resize(turned_mask, mask, view.size(), 0, 0, cv::INTER_NEAREST);
  const int reach = 6;
  cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
  std::vector<cv::KeyPoint> found;
  cv::Mat d;
  detail::PictureOrb(budget, levels)->detectAndCompute(view, mask, found, d);
  cv::Mat back;
  cv::invertAffineTransform(r, back);
  const cv::Matx23d b(back);
  const float f = static_cast<float>(to_picture);
  for (cv::KeyPoint kp : found) {
    const cv::Point2f u = detail::FullScale(kp);
    const double cx = (u.x + 0.5) * squeeze - 0.5, cy = u.y;
    const double wx = b(0, 0) * cx + b(0, 1) * cy + b(0, 2), wy = b(1, 0) * cx + b(1, 1) * cy + b(1, 2);
    kp.pt = cv::Point2f(static_cast<float>((wx + 0.5) * f), static_cast<float>((wy + 0.5) * f));
    kp.size *= f;
    kps.push_back(kp);
  }
  if (!d.empty()) desc.push_back(d);
}

// Drops each keypoint from `first` on that repeats a keypoint kept before it: the same spot
// (within `radius` picture pixels) and a close descriptor.
void DropRepeats(std::vector<cv::KeyPoint>& kps, cv::Mat& desc, std::size_t first, float radius) {
  std::vector<cv::KeyPoint> out;
  cv::Mat out_desc;
  std::map<std::pair<int, int>, std::vector<int>> grid;  // cell -> indices into `out`
  auto cell_of = [&](cv::Point2f p) {
    return std::pair<int, int>(static_cast<int>(std::floor(p.x / radius)),
                               static_cast<int>(std::floor(p.y / radius)));
  };
  for (std::size_t i = 0; i < kps.size(); ++i) {
    const cv::Point2f p = kps[i].pt;
    const auto [cx, cy] = cell_of(p);
    bool repeat = false;
    for (int dy = -1; dy <= 1 && !repeat && i >= first; ++dy) {
      for (int dx = -1; dx <= 1 && !repeat; ++dx) {
        const auto it = grid.find({cx + dx, cy + dy});
        if (it == grid.end()) continue;
        for (int j : it->second) {
          const cv::Point2f d = p - out[static_cast<std::size_t>(j)].pt;
          if (d.x * d.x + d.y * d.y > radius * radius) continue;
          if (cv::norm(desc.row(static_cast<int>(i)), out_desc.row(j), cv::NORM_HAMMING) <= kSameDescriptor) {
            repeat = true;
            break;
          }
        }
      }
    }
    if (repeat) continue;
    grid[{cx, cy}].push_back(static_cast<int>(out.size()));
    out.push_back(kps[i]);
    out_desc.push_back(desc.row(static_cast<int>(i)));
  }
  kps = std::move(out);
  desc = out_desc;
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
  Extract(work, 1.0 / scale, options.max_keypoints, 8, kps, desc);
  // The small sizes on their own, each with its own budget.
  for (const auto& [side, budget, levels] : {std::tuple{kSmallSide, options.small_keypoints, 3},
                                            std::tuple{kSmallerSide, options.smaller_keypoints, 2}}) {
    const double small_scale = static_cast<double>(side) / std::max(gray.cols, gray.rows);
    if (small_scale >= 0.5 * scale || budget <= 0) continue;
    cv::Mat small;
    cv::resize(gray, small, cv::Size(), small_scale, small_scale, cv::INTER_AREA);
    Extract(small, 1.0 / small_scale, budget, levels, kps, desc);
  }
  const std::size_t square_on = kps.size();
  if (options.view_keypoints > 0) {
    for (const Tilt& t : kViews) {
      for (int i = 0; i < t.directions; ++i) {
        ExtractView(work, 1.0 / scale, t.degrees, 180.0 * i / t.directions, options.view_keypoints, 8, kps,
                    desc);
      }
    }
    if (kps.size() > square_on) DropRepeats(kps, desc, square_on, static_cast<float>(kSameSpot / scale));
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
