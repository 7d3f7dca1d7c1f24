#include "tools/vision/synthetic_scene.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/detail/cv_image.hpp"

namespace tools {
namespace {

float Uniform(std::mt19937& rng, float lo, float hi) {
  // Our own mapping: std::uniform_real_distribution differs between standard libraries.
  return lo + (hi - lo) * static_cast<float>(rng() % 1000000u) / 1e6f;
}

cv::Mat Background(const vision::Image& bg, std::mt19937& rng, int w, int h) {
  cv::Mat src = vision::detail::ToBgr(bg.view());
  // A random crop of at least half the photo, so one photo gives many backgrounds.
  const float s = Uniform(rng, 0.5f, 1.0f);
  const int cw = std::max(8, static_cast<int>(static_cast<float>(src.cols) * s));
  const int ch = std::max(8, static_cast<int>(static_cast<float>(src.rows) * s));
  const int x = static_cast<int>(rng() % static_cast<unsigned>(src.cols - cw + 1));
  const int y = static_cast<int>(rng() % static_cast<unsigned>(src.rows - ch + 1));
  cv::Mat out;
  cv::resize(src(cv::Rect(x, y, cw, ch)), out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  if (rng() % 2) cv::flip(out, out, 1);
  return out;
}

void Paste(cv::Mat& frame, const cv::Mat& full, const std::array<cv::Point2f, 4>& dst) {
  // Shrink first with area averaging, as a camera's pixels would, instead of point sampling.
  double longest = 0;
  for (std::size_t i = 0; i < 4; ++i) longest = std::max(longest, cv::norm(dst[i] - dst[(i + 1) % 4]));
  cv::Mat picture = full;
  const double shrink = 1.5 * longest / std::max(full.cols, full.rows);
  if (shrink < 1) cv::resize(full, picture, cv::Size(), shrink, shrink, cv::INTER_AREA);
  const std::array<cv::Point2f, 4> src{{{0, 0},
                                        {static_cast<float>(picture.cols), 0},
                                        {static_cast<float>(picture.cols), static_cast<float>(picture.rows)},
                                        {0, static_cast<float>(picture.rows)}}};
  const cv::Mat h = cv::getPerspectiveTransform(src.data(), dst.data());
  cv::Mat warped, mask;
  cv::warpPerspective(picture, warped, h, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::Mat ones(picture.size(), CV_32F, cv::Scalar(1));
  cv::warpPerspective(ones, mask, h, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::Mat f32, w32;
  frame.convertTo(f32, CV_32FC3);
  warped.convertTo(w32, CV_32FC3);
  cv::Mat m3;
  cv::merge(std::vector<cv::Mat>{mask, mask, mask}, m3);
  cv::Mat blended = w32.mul(m3) + f32.mul(cv::Scalar::all(1.0) - m3);
  blended.convertTo(frame, CV_8UC3);
}

}  // namespace

vision::Image RenderAt(const vision::Image& picture, const std::array<vision::Point2, 4>& corners,
                       const vision::Image& background, int width, int height) {
  std::mt19937 rng(1);
  cv::Mat frame = Background(background, rng, width, height);
  std::array<cv::Point2f, 4> dst;
  for (std::size_t i = 0; i < 4; ++i) dst[i] = {corners[i].x, corners[i].y};
  Paste(frame, vision::detail::ToBgr(picture.view()), dst);
  return vision::detail::FromMat(frame);
}

SceneFrame ComposeScene(const std::vector<const vision::Image*>& pictures, const std::vector<int>& ids,
                        const vision::Image& background, std::mt19937& rng, const SceneOptions& o) {
  SceneFrame out;
  cv::Mat frame = Background(background, rng, o.width, o.height);
  std::vector<cv::Rect2f> taken;
  const double f = o.width;  // the camera model the recogniser assumes
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const vision::Image& pic = *pictures[static_cast<std::size_t>(ids[n])];
    for (int attempt = 0; attempt < 30; ++attempt) {
      // The picture, one unit wide, turned by a tilt about a random in-plane axis and spun.
      const double tilt = Uniform(rng, 0, o.max_tilt_degrees) * CV_PI / 180;
      const double axis = Uniform(rng, 0, 360) * CV_PI / 180;
      const double spin = Uniform(rng, 0, 360) * CV_PI / 180;
      const cv::Vec3d axis_v(std::cos(axis), std::sin(axis), 0);
      cv::Matx33d r_tilt, r_spin;
      cv::Rodrigues(axis_v * tilt, r_tilt);
      cv::Rodrigues(cv::Vec3d(0, 0, spin), r_spin);
      const cv::Matx33d r = r_tilt * r_spin;
      const double hw = 0.5, hh = 0.5 * pic.height / pic.width;
      const std::array<cv::Vec3d, 4> obj{{{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}}};
      std::array<cv::Point2d, 4> proj;
      const double depth = 2.5;
      for (std::size_t i = 0; i < 4; ++i) {
        const cv::Vec3d p = r * obj[i] + cv::Vec3d(0, 0, depth);
        proj[i] = {f * p[0] / p[2], f * p[1] / p[2]};
      }
      double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
      for (const auto& p : proj) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
      }
      const float frac = Uniform(rng, o.min_width_fraction, o.max_width_fraction);
      const double scale = static_cast<double>(frac) * o.width / (maxx - minx);
      const double bw = (maxx - minx) * scale, bh = (maxy - miny) * scale;
      if (bw > o.width - 2 || bh > o.height - 2) continue;
      const double ox = Uniform(rng, 1, static_cast<float>(o.width - bw - 1));
      const double oy = Uniform(rng, 1, static_cast<float>(o.height - bh - 1));
      const cv::Rect2f box(static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(bw),
                           static_cast<float>(bh));
      bool overlaps = false;
      for (const auto& t : taken) overlaps |= (t & box).area() > 0;
      if (overlaps) continue;
      // Scaling the projection about its box is the same as moving the camera: still a
      // true perspective view of a flat picture.
      PlacedPicture placed;
      placed.picture = ids[n];
      placed.tilt_degrees = static_cast<float>(tilt * 180 / CV_PI);
      placed.width_fraction = frac;
      std::array<cv::Point2f, 4> dst;
      for (std::size_t i = 0; i < 4; ++i) {
        dst[i] = {static_cast<float>(ox + (proj[i].x - minx) * scale),
                  static_cast<float>(oy + (proj[i].y - miny) * scale)};
        placed.corners[i] = {dst[i].x, dst[i].y};
      }
      Paste(frame, vision::detail::ToBgr(pic.view()), dst);
      taken.push_back(box);
      out.placed.push_back(placed);
      break;
    }
  }
  // Camera effects over the whole frame.
  const float gain = Uniform(rng, 1 - o.max_brightness_change, 1 + o.max_brightness_change);
  const float bias = Uniform(rng, -20, 20);
  frame.convertTo(frame, -1, gain, bias);
  const float sigma = Uniform(rng, 0, o.max_blur_sigma);
  if (sigma > 0.3f) cv::GaussianBlur(frame, frame, cv::Size(), sigma);
  const float noise = Uniform(rng, 0, o.max_noise_sigma);
  if (noise > 0.5f) {
    cv::Mat n(frame.size(), CV_16SC3);
    cv::RNG local(rng());
    local.fill(n, cv::RNG::NORMAL, 0, noise);
    cv::Mat f16;
    frame.convertTo(f16, CV_16SC3);
    f16 += n;
    f16.convertTo(frame, CV_8UC3);
  }
  out.frame = vision::detail::FromMat(frame);
  return out;
}

}  // namespace tools
