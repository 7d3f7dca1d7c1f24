#include "tools/vision/synthetic_scene.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#if defined(TAZO_SCENE_JPEG)
#include <opencv2/imgcodecs.hpp>
#endif
#include <opencv2/imgproc.hpp>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detector.hpp"

namespace tools {
namespace {

// Camera frames are drawn this many times larger and then averaged down, as a sensor's
// pixels average the light that falls on them.
constexpr int kSupersample = 3;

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

// The part of `frame` a quad covers, with a margin, or an empty rect.
cv::Rect Around(const std::array<cv::Point2f, 4>& q, cv::Size frame, int margin) {
  float x0 = q[0].x, y0 = q[0].y, x1 = x0, y1 = y0;
  for (const auto& p : q)
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const cv::Rect r(
      cv::Point(static_cast<int>(std::floor(x0)) - margin, static_cast<int>(std::floor(y0)) - margin),
      cv::Point(static_cast<int>(std::ceil(x1)) + margin + 1, static_cast<int>(std::ceil(y1)) + margin + 1));
  return r & cv::Rect(0, 0, frame.width, frame.height);
}

// Draws `full` so that its outer corners land on `dst` (frame pixels, whose centres are at
// whole coordinates, as the recogniser reads them). Pixel (i, j) of a picture covers
// [i, i+1) x [j, j+1) of it, so its edges are at -0.5 and cols - 0.5 in OpenCV's terms.
void Paste(cv::Mat& frame, const cv::Mat& full, const std::array<cv::Point2f, 4>& dst) {
  // Shrink first with area averaging, as a camera's pixels would, instead of point sampling.
  double longest = 0;
  for (std::size_t i = 0; i < 4; ++i) longest = std::max(longest, cv::norm(dst[i] - dst[(i + 1) % 4]));
  cv::Mat picture = full;
  const double shrink = 1.5 * longest / std::max(full.cols, full.rows);
  if (shrink < 1) cv::resize(full, picture, cv::Size(), shrink, shrink, cv::INTER_AREA);
  const float w = static_cast<float>(picture.cols) - 0.5f, h = static_cast<float>(picture.rows) - 0.5f;
  const std::array<cv::Point2f, 4> src{{{-0.5f, -0.5f}, {w, -0.5f}, {w, h}, {-0.5f, h}}};
  const cv::Rect roi = Around(dst, frame.size(), 2);
  if (roi.empty()) return;
  std::array<cv::Point2f, 4> local;
  for (std::size_t i = 0; i < 4; ++i)
    local[i] = dst[i] - cv::Point2f(static_cast<float>(roi.x), static_cast<float>(roi.y));
  const cv::Mat hm = cv::getPerspectiveTransform(src.data(), local.data());
  cv::Mat warped, mask;
  cv::warpPerspective(picture, warped, hm, roi.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  // The mask's edge pixels are partly covered: border pixels of the picture weigh in by
  // the part of them inside the quad.
  cv::Mat ones(picture.rows + 2, picture.cols + 2, CV_32F, cv::Scalar(0));
  ones(cv::Rect(1, 1, picture.cols, picture.rows)).setTo(1);
  const cv::Matx33d to_ones(1, 0, -1, 0, 1, -1, 0, 0, 1);
  cv::warpPerspective(ones, mask, cv::Mat(cv::Matx33d(hm) * to_ones), roi.size(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
  cv::Mat part = frame(roi), f32, w32, m3;
  part.convertTo(f32, CV_32FC3);
  warped.convertTo(w32, CV_32FC3);
  cv::merge(std::vector<cv::Mat>{mask, mask, mask}, m3);
  cv::Mat blended = w32.mul(m3) + f32.mul(cv::Scalar::all(1.0) - m3);
  blended.convertTo(part, CV_8UC3);
}

// A soft shadow of the quad `q` on the frame: darker where it is, fading at its edges.
void Shadow(cv::Mat& frame, const std::array<cv::Point2f, 4>& q, float opacity, float softness) {
  const int reach = static_cast<int>(std::ceil(3 * softness)) + 2;
  const cv::Rect roi = Around(q, frame.size(), reach);
  if (roi.empty()) return;
  cv::Mat drawn(roi.size(), CV_8U, cv::Scalar(0)), mask;
  std::vector<cv::Point> poly;
  for (const auto& p : q) {
    poly.emplace_back(static_cast<int>(std::lround((p.x - static_cast<float>(roi.x)) * 16)),
                      static_cast<int>(std::lround((p.y - static_cast<float>(roi.y)) * 16)));
  }
  cv::fillConvexPoly(drawn, poly, cv::Scalar(255), cv::LINE_AA, 4);
  drawn.convertTo(mask, CV_32F, opacity / 255.0);
  if (softness > 0.3f) cv::GaussianBlur(mask, mask, cv::Size(), softness);
  cv::Mat part = frame(roi), f32, m3;
  part.convertTo(f32, CV_32FC3);
  cv::merge(std::vector<cv::Mat>{mask, mask, mask}, m3);
  cv::Mat shaded = f32.mul(cv::Scalar::all(1.0) - m3);
  shaded.convertTo(part, CV_8UC3);
}

// Rotation that turns +z onto the unit vector `to`, by the shortest way.
cv::Matx33d TurnZTo(const cv::Vec3d& to) {
  const cv::Vec3d axis = cv::Vec3d(0, 0, 1).cross(to);
  const double s = cv::norm(axis);
  if (s < 1e-12) return cv::Matx33d::eye();
  cv::Matx33d r;
  cv::Rodrigues(axis * (std::atan2(s, to[2]) / s), r);
  return r;
}

// A straight smear of `length` pixels at `angle`, centred, so the truth stays at the middle
// of the motion.
cv::Mat MotionKernel(float length, float angle) {
  const int size = (static_cast<int>(std::ceil(length)) + 3) | 1;
  cv::Mat k(size, size, CV_32F, cv::Scalar(0));
  const float c = static_cast<float>(size / 2);
  constexpr int kSteps = 64;
  for (int i = 0; i < kSteps; ++i) {
    const float t = (static_cast<float>(i) + 0.5f) / kSteps - 0.5f;
    const float x = c + t * length * std::cos(angle), y = c + t * length * std::sin(angle);
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    k.at<float>(y0, x0) += (1 - fx) * (1 - fy);
    k.at<float>(y0, x0 + 1) += fx * (1 - fy);
    k.at<float>(y0 + 1, x0) += (1 - fx) * fy;
    k.at<float>(y0 + 1, x0 + 1) += fx * fy;
  }
  return k / cv::sum(k)[0];
}

// Light on the sensor, then its noise: shot noise grows with the light, read noise does not.
void SensorNoise(cv::Mat& frame, float read, float shot, std::uint32_t seed) {
  cv::Mat f32, n(frame.size(), CV_32FC3);
  frame.convertTo(f32, CV_32FC3);
  cv::RNG local(seed);
  local.fill(n, cv::RNG::NORMAL, 0, 1);
  cv::Mat sigma;
  cv::sqrt(f32 * shot + cv::Scalar::all(static_cast<double>(read) * read), sigma);
  f32 += n.mul(sigma);
  f32.convertTo(frame, CV_8UC3);
}

// Frame pixel of a camera point, in the recogniser's own camera model.
cv::Point2d Project(const cv::Vec3d& p, const vision::CameraModel& cam) {
  return {cam.fx * p[0] / p[2] + cam.cx, cam.fy * p[1] / p[2] + cam.cy};
}

struct Box {
  double minx = 1e18, maxx = -1e18, miny = 1e18, maxy = -1e18;
  void add(const cv::Point2d& p) {
    minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y),
    maxy = std::max(maxy, p.y);
  }
  double width() const { return maxx - minx; }
};

// One picture in camera placement: corners of the picture and of its card, or false when
// it does not fit the frame.
struct CameraView {
  std::array<cv::Point2d, 4> picture;
  std::array<cv::Point2d, 4> card;
  double distance = 0;
};

bool ViewFrom(const cv::Matx33d& turn, double half_h, double margin, double frac, cv::Point2d at,
              const vision::CameraModel& cam, const SceneOptions& o, CameraView& out) {
  const double hw = 0.5, hh = half_h;
  const std::array<cv::Vec3d, 4> pic{{{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}}};
  const double cw = hw + margin, chh = hh + margin;
  const std::array<cv::Vec3d, 4> card{{{-cw, -chh, 0}, {cw, -chh, 0}, {cw, chh, 0}, {-cw, chh, 0}}};
  cv::Vec3d ray((at.x - cam.cx) / cam.fx, (at.y - cam.cy) / cam.fy, 1);
  ray /= cv::norm(ray);
  const cv::Matx33d r = TurnZTo(ray) * turn;
  const double target = frac * o.width;
  double d = 1.0 / frac;
  for (int it = 0; it < 40; ++it) {
    Box box;
    for (std::size_t i = 0; i < 4; ++i) {
      const cv::Vec3d p = r * pic[i] + ray * d;
      if (p[2] < 0.05) return false;
      out.picture[i] = Project(p, cam);
      box.add(out.picture[i]);
    }
    const double ratio = box.width() / target;
    if (std::abs(ratio - 1) < 1e-5) break;
    d *= ratio;
    if (it == 39) return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Vec3d p = r * card[i] + ray * d;
    if (p[2] < 0.05) return false;
    out.card[i] = Project(p, cam);
    if (out.card[i].x < 1 || out.card[i].y < 1 || out.card[i].x > o.width - 2 || out.card[i].y > o.height - 2)
      return false;
  }
  out.distance = d;
  return true;
}

}  // namespace

bool CompressesFrames() {
#if defined(TAZO_SCENE_JPEG)
  return true;
#else
  return false;
#endif
}

SceneOptions HandHeldScene() {
  SceneOptions o;
  o.placement = Placement::Camera;
  o.tilt_draw = TiltDraw::BySolidAngle;
  o.max_tilt_degrees = 55;
  o.min_width_fraction = 0.15f;
  o.max_width_fraction = 0.60f;
  o.max_blur_sigma = 1.0f;
  o.motion_blur_share = 1.0f / 3;
  o.low_light_share = 0.25f;
  o.min_jpeg_quality = 35;
  o.max_jpeg_quality = 95;
  o.printed = true;
  return o;
}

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
  const bool camera = o.placement == Placement::Camera;
  const int ss = camera ? kSupersample : 1;
  cv::Mat frame = Background(background, rng, o.width * ss, o.height * ss);
  // A frame pixel's centre x is at (x + 0.5) * ss - 0.5 of the larger drawing.
  auto up = [&](const cv::Point2d& p) {
    return cv::Point2f(static_cast<float>((p.x + 0.5) * ss - 0.5),
                       static_cast<float>((p.y + 0.5) * ss - 0.5));
  };
  const vision::CameraModel cam = vision::CameraModel::ForFrame(o.width, o.height);
  std::vector<cv::Rect2f> taken;
  const double f = o.width;  // the camera model the recogniser assumes
  const double min_tilt = o.min_tilt_degrees * CV_PI / 180, max_tilt = o.max_tilt_degrees * CV_PI / 180;
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const vision::Image& pic = *pictures[static_cast<std::size_t>(ids[n])];
    for (int attempt = 0; attempt < 30; ++attempt) {
      // The picture, one unit wide, turned by a tilt about a random in-plane axis and spun.
      double tilt = Uniform(rng, o.min_tilt_degrees, o.max_tilt_degrees) * CV_PI / 180;
      if (o.tilt_draw == TiltDraw::BySolidAngle) {
        // cos(tilt) uniform between cos(max) and cos(min): uniform over that band of
        // directions.
        const double u = (tilt - min_tilt) / std::max(1e-9, max_tilt - min_tilt);
        tilt = std::acos(std::cos(min_tilt) - u * (std::cos(min_tilt) - std::cos(max_tilt)));
      }
      const double axis = Uniform(rng, 0, 360) * CV_PI / 180;
      const double spin = Uniform(rng, 0, 360) * CV_PI / 180;
      const cv::Vec3d axis_v(std::cos(axis), std::sin(axis), 0);
      cv::Matx33d r_tilt, r_spin;
      cv::Rodrigues(axis_v * tilt, r_tilt);
      cv::Rodrigues(cv::Vec3d(0, 0, spin), r_spin);
      const cv::Matx33d r = r_tilt * r_spin;
      const double hw = 0.5, hh = 0.5 * pic.height / pic.width;
      const float frac = Uniform(rng, o.min_width_fraction, o.max_width_fraction);
      PlacedPicture placed;
      placed.picture = ids[n];
      placed.tilt_degrees = static_cast<float>(tilt * 180 / CV_PI);
      placed.width_fraction = frac;
      std::array<cv::Point2f, 4> dst, card_dst;
      cv::Mat card = vision::detail::ToBgr(pic.view());
      if (camera) {
        // The card's margin, a whole number of picture pixels so that the picture's edges
        // fall where the truth says.
        int margin_px = 0;
        if (o.printed) {
          margin_px =
              static_cast<int>(std::lround(Uniform(rng, 0.04f, 0.10f) * static_cast<float>(pic.width)));
          const cv::Scalar paper(Uniform(rng, 225, 250), Uniform(rng, 230, 252), Uniform(rng, 232, 255));
          cv::copyMakeBorder(card, card, margin_px, margin_px, margin_px, margin_px, cv::BORDER_CONSTANT,
                             paper);
        }
        const double margin = static_cast<double>(margin_px) / pic.width;
        // Its size and shape seen at the frame's centre, then a place where that fits.
        CameraView view;
        const cv::Point2d centre(cam.cx, cam.cy);
        if (!ViewFrom(r, hh, margin, frac, centre, cam, o, view)) continue;
        Box box;
        for (const auto& p : view.card) box.add(p);
        const double lo_x = centre.x - box.minx + 1, hi_x = o.width - 2 - (box.maxx - centre.x);
        const double lo_y = centre.y - box.miny + 1, hi_y = o.height - 2 - (box.maxy - centre.y);
        if (lo_x > hi_x || lo_y > hi_y) continue;
        const cv::Point2d at(Uniform(rng, static_cast<float>(lo_x), static_cast<float>(hi_x)),
                             Uniform(rng, static_cast<float>(lo_y), static_cast<float>(hi_y)));
        if (!ViewFrom(r, hh, margin, frac, at, cam, o, view)) continue;
        Box card_box;
        for (std::size_t i = 0; i < 4; ++i) {
          dst[i] = cv::Point2f(view.picture[i]);
          card_dst[i] = cv::Point2f(view.card[i]);
          card_box.add(view.card[i]);
        }
        const cv::Rect2f taken_box(static_cast<float>(card_box.minx), static_cast<float>(card_box.miny),
                                   static_cast<float>(card_box.width()),
                                   static_cast<float>(card_box.maxy - card_box.miny));
        bool overlaps = false;
        for (const auto& t : taken) overlaps |= (t & taken_box).area() > 0;
        if (overlaps) continue;
        taken.push_back(taken_box);
        placed.distance = static_cast<float>(view.distance);
      } else {
        const std::array<cv::Vec3d, 4> obj{{{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}}};
        std::array<cv::Point2d, 4> proj;
        const double depth = 2.5;
        for (std::size_t i = 0; i < 4; ++i) {
          const cv::Vec3d p = r * obj[i] + cv::Vec3d(0, 0, depth);
          proj[i] = {f * p[0] / p[2], f * p[1] / p[2]};
        }
        Box pbox;
        for (const auto& p : proj) pbox.add(p);
        const double scale = static_cast<double>(frac) * o.width / pbox.width();
        const double bw = pbox.width() * scale, bh = (pbox.maxy - pbox.miny) * scale;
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
        for (std::size_t i = 0; i < 4; ++i) {
          dst[i] = {static_cast<float>(ox + (proj[i].x - pbox.minx) * scale),
                    static_cast<float>(oy + (proj[i].y - pbox.miny) * scale)};
        }
        card_dst = dst;
        taken.push_back(box);
      }
      for (std::size_t i = 0; i < 4; ++i) placed.corners[i] = {dst[i].x, dst[i].y};
      std::array<cv::Point2f, 4> drawn;
      for (std::size_t i = 0; i < 4; ++i) drawn[i] = up(card_dst[i]);
      if (o.printed) {
        // The card's shadow, offset by a few percent of its size, soft at its edges.
        const double size = cv::norm(drawn[2] - drawn[0]);
        const float dir = Uniform(rng, 0, 2 * static_cast<float>(CV_PI));
        const float off = Uniform(rng, 0.01f, 0.05f) * static_cast<float>(size);
        std::array<cv::Point2f, 4> shadow;
        for (std::size_t i = 0; i < 4; ++i)
          shadow[i] = drawn[i] + cv::Point2f(off * std::cos(dir), off * std::sin(dir));
        Shadow(frame, shadow, Uniform(rng, 0.25f, 0.55f),
               Uniform(rng, 0.01f, 0.04f) * static_cast<float>(size));
        // Light that falls off across the card, from full to `low` along a random direction.
        const float low = Uniform(rng, 0.55f, 1.0f), along = Uniform(rng, 0, 2 * static_cast<float>(CV_PI));
        cv::Mat shade(card.size(), CV_32F);
        const float cx = static_cast<float>(card.cols) * 0.5f, cy = static_cast<float>(card.rows) * 0.5f;
        const float reach = std::hypot(cx, cy);
        for (int y = 0; y < card.rows; ++y) {
          float* row = shade.ptr<float>(y);
          for (int x = 0; x < card.cols; ++x) {
            const float t = ((static_cast<float>(x) - cx) * std::cos(along) +
                             (static_cast<float>(y) - cy) * std::sin(along)) /
                            reach;
            row[x] = 1 - (1 - low) * 0.5f * (t + 1);
          }
        }
        cv::Mat c32, s3;
        card.convertTo(c32, CV_32FC3);
        cv::merge(std::vector<cv::Mat>{shade, shade, shade}, s3);
        c32 = c32.mul(s3);
        c32.convertTo(card, CV_8UC3);
      }
      Paste(frame, card, drawn);
      out.placed.push_back(placed);
      break;
    }
  }
  if (ss > 1) cv::resize(frame, frame, cv::Size(o.width, o.height), 0, 0, cv::INTER_AREA);
  // Camera effects over the whole frame.
  const bool low_light = o.low_light_share > 0 && Uniform(rng, 0, 1) < o.low_light_share;
  const float gain = Uniform(rng, 1 - o.max_brightness_change, 1 + o.max_brightness_change);
  const float bias = Uniform(rng, -o.max_bias, o.max_bias);
  if (low_light) {
    out.conditions.low_light_gain = Uniform(rng, o.min_low_light_gain, o.max_low_light_gain);
    frame.convertTo(frame, -1, out.conditions.low_light_gain, 0);
  } else {
    frame.convertTo(frame, -1, gain, bias);
  }
  const float sigma = Uniform(rng, 0, o.max_blur_sigma);
  if (sigma > 0.3f) cv::GaussianBlur(frame, frame, cv::Size(), sigma);
  if (o.motion_blur_share > 0 && Uniform(rng, 0, 1) < o.motion_blur_share) {
    out.conditions.motion_blur = Uniform(rng, o.min_motion_blur, o.max_motion_blur);
    const float angle = Uniform(rng, 0, static_cast<float>(CV_PI));
    cv::filter2D(frame, frame, -1, MotionKernel(out.conditions.motion_blur, angle), cv::Point(-1, -1), 0,
                 cv::BORDER_REFLECT);
  }
  if (camera) {
    // Read noise and shot noise; far more of both, against the signal, in the dark.
    const float read = low_light ? Uniform(rng, 1.5f, 3.0f) : Uniform(rng, 0.5f, 2.5f);
    const float shot = low_light ? Uniform(rng, 0.2f, 0.5f) : Uniform(rng, 0.02f, 0.15f);
    SensorNoise(frame, read, shot, static_cast<std::uint32_t>(rng()));
  } else {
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
  }
  if (o.max_jpeg_quality > 0) {
    // Drawn either way, so that a build without the codec makes the same scenes otherwise.
    const int quality = std::clamp(
        o.min_jpeg_quality + static_cast<int>(rng() % static_cast<unsigned>(std::max(
                                                          1, o.max_jpeg_quality - o.min_jpeg_quality + 1))),
        1, 100);
#if defined(TAZO_SCENE_JPEG)
    out.conditions.jpeg_quality = quality;
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    frame = cv::imdecode(bytes, cv::IMREAD_COLOR);
#else
    (void)quality;
#endif
  }
  out.frame = vision::detail::FromMat(frame);
  return out;
}

}  // namespace tools
