/*
 * Paints a synthetic camera frame on the CPU. A procedural table top is generated and cached by
 * size, copied for each frame, and then each picture in view is drawn over it in list order, so
 * later ones cover earlier ones. Drawing projects the picture's corners to find the pixels it may
 * touch, then maps each of those pixels back through the inverse projection to sample the texture.
 */
#include "platform/render/camera_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace render {

namespace {

constexpr int kDefaultWidth = 720, kDefaultHeight = 960;
constexpr int kMaxSide = 4096;

// Integer mixing with wrapping unsigned arithmetic, so the noise is the same on every run and
// platform.
std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

using Mat3 = std::array<double, 9>;  // row-major

// Inverse by cofactors over the determinant. Returns false and leaves out untouched when the
// determinant is close to zero, as for a picture seen edge-on.
bool invert(const Mat3& m, Mat3& out) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (std::fabs(det) < 1e-18) return false;
  const double s = 1 / det;
  out = {A * s, -(b * i - c * h) * s, (b * f - c * e) * s, B * s, (a * i - c * g) * s,
         -(a * f - c * d) * s, C * s, -(a * h - b * g) * s, (a * e - b * d) * s};
  return true;
}

void paint_picture(ar::CameraImage& img, const Texture* picture, const engine::Mat4& pose, float width_m) {
  // Without a picture the size counts as 1 x 1, which makes the placeholder square.
  const int tw = picture ? picture->width() : 1, th = picture ? picture->height() : 1;
  if (tw <= 0 || th <= 0) return;
  const double pw = width_m, ph = static_cast<double>(width_m) * th / tw;
  const double fx = img.width, fy = img.width, cx = img.width / 2.0, cy = img.height / 2.0;
  // Picture plane (x right, y up, metres, centred) to frame pixels (rows down).
  const auto col = [&](int c, int r) { return static_cast<double>(pose.at(r, c)); };
  // The picture lies in its own z = 0 plane, so the pose's third column drops out and a 3 x 3
  // matrix is enough. The last row gives depth, by which the other two are divided. A 0.05 m
  // picture facing the camera at 0.5 m in a 720-wide frame spans 720 * 0.05 / 0.5 = 72 pixels.
  const Mat3 h = {fx * col(0, 0) + cx * col(0, 2), fx * col(1, 0) + cx * col(1, 2), fx * col(3, 0) + cx * col(3, 2),
                  -fy * col(0, 1) + cy * col(0, 2), -fy * col(1, 1) + cy * col(1, 2), -fy * col(3, 1) + cy * col(3, 2),
                  col(0, 2), col(1, 2), col(3, 2)};
  double lo_x = 1e30, lo_y = 1e30, hi_x = -1e30, hi_y = -1e30;
  for (auto [x, y] : {std::pair{-pw / 2, -ph / 2}, {pw / 2, -ph / 2}, {pw / 2, ph / 2}, {-pw / 2, ph / 2}}) {
    const double w = h[6] * x + h[7] * y + h[8];
    if (w <= 1e-6) return;  // a corner behind the camera: not in view
    const double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
    lo_x = std::min(lo_x, u), hi_x = std::max(hi_x, u), lo_y = std::min(lo_y, v), hi_y = std::max(hi_y, v);
  }
  Mat3 inv;
  if (!invert(h, inv)) return;
  // Clipped to the frame; a picture wholly outside leaves the first bound above the last, and the
  // loops do nothing.
  const int x0 = std::max(0, static_cast<int>(std::floor(lo_x))), x1 = std::min(img.width - 1, static_cast<int>(std::ceil(hi_x)));
  const int y0 = std::max(0, static_cast<int>(std::floor(lo_y))), y1 = std::min(img.height - 1, static_cast<int>(std::ceil(hi_y)));
  const std::uint8_t* tex = picture ? picture->pixels().data() : nullptr;
  for (int y = y0; y <= y1; ++y) {
    std::uint8_t* row = img.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) * 3;
    for (int x = x0; x <= x1; ++x) {
      const double u = x + 0.5, v = y + 0.5;
      const double w = inv[6] * u + inv[7] * v + inv[8];
      if (std::fabs(w) < 1e-12) continue;
      const double px = (inv[0] * u + inv[1] * v + inv[2]) / w, py = (inv[3] * u + inv[4] * v + inv[5]) / w;
      // Texture coordinates: columns left to right, rows from the picture's top edge.
      const double s = (px / pw + 0.5) * tw - 0.5, t = (0.5 - py / ph) * th - 0.5;
      // The box around a tilted picture also holds pixels outside it. The picture's edges fall at
      // -0.5 and tw - 0.5, since whole numbers are texel centres.
      if (s < -0.5 || t < -0.5 || s > tw - 0.5 || t > th - 0.5) continue;
      std::uint8_t* o = row + static_cast<std::size_t>(x) * 3;
      if (!tex) {
        o[0] = 255, o[1] = 0, o[2] = 255;
        continue;
      }
      // Neighbours and weights are clamped, so the outer half texel repeats the edge colour
      // instead of reading past the texture.
      const int sx = std::clamp(static_cast<int>(std::floor(s)), 0, tw - 1), sy = std::clamp(static_cast<int>(std::floor(t)), 0, th - 1);
      const int sx1 = std::min(sx + 1, tw - 1), sy1 = std::min(sy + 1, th - 1);
      const double fs = std::clamp(s - sx, 0.0, 1.0), ft = std::clamp(t - sy, 0.0, 1.0);
      const auto at = [&](int xx, int yy) { return tex + (static_cast<std::size_t>(yy) * tw + xx) * 4; };
      const std::uint8_t *p00 = at(sx, sy), *p10 = at(sx1, sy), *p01 = at(sx, sy1), *p11 = at(sx1, sy1);
      double c[4];
      for (int k = 0; k < 4; ++k)
        c[k] = (p00[k] * (1 - fs) + p10[k] * fs) * (1 - ft) + (p01[k] * (1 - fs) + p11[k] * fs) * ft;
      const double a = c[3] / 255;
      // The colour is weighted by its alpha over what is already in the frame, so transparent
      // parts show the table.
      for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(std::lround(c[k] * a + o[k] * (1 - a)));
    }
  }
}

}  // namespace

SimulatedCameraView::SimulatedCameraView(PictureLookup lookup, float picture_width)
    : lookup_(std::move(lookup)), picture_width_(picture_width) {}

const ar::CameraImage& SimulatedCameraView::backdrop(int width, int height) {
  // Only the last size is kept. A call with another size overwrites the image behind references
  // returned earlier.
  if (backdrop_.width == width && backdrop_.height == height) return backdrop_;
  backdrop_.width = width;
  backdrop_.height = height;
  backdrop_.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  // A wooden table top: planks across the picture, grain along them, darker far away.
  const int plank = std::max(8, height / 7);
  for (int y = 0; y < height; ++y) {
    const int k = y / plank;
    // Rises from 0.75 in the top row to almost 1 at the bottom.
    const double far = 0.75 + 0.25 * y / height;
    for (int x = 0; x < width; ++x) {
      const double grain = 10 * std::sin(x * 0.045 + 4 * std::sin(y * 0.07 + k * 1.7) + k);
      // A little grain in blocks of four pixels: enough to look like wood, little to compress.
      const double noise = static_cast<double>(hash(static_cast<std::uint32_t>((y / 4) * 7919 + x / 4)) % 7) - 3;
      // The first two rows of each plank are darkened to form the seam. At height 960 a plank is
      // 137 rows, so seams start at rows 0, 137, 274 and so on.
      const double edge = (y % plank) < 2 ? -45 : 0;
      const double tone = (k % 2 ? 8 : 0) + grain + noise + edge;
      std::uint8_t* o = backdrop_.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      o[0] = static_cast<std::uint8_t>(std::clamp((150 + tone) * far, 0.0, 255.0));
      o[1] = static_cast<std::uint8_t>(std::clamp((108 + tone * 0.8) * far, 0.0, 255.0));
      o[2] = static_cast<std::uint8_t>(std::clamp((72 + tone * 0.6) * far, 0.0, 255.0));
    }
  }
  return backdrop_;
}

std::shared_ptr<const ar::CameraImage> SimulatedCameraView::paint(const ar::CameraFrame& frame) {
  int w = frame.width, h = frame.height;
  // One bad side replaces both: 5000 x 100 becomes 720 x 960.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) w = kDefaultWidth, h = kDefaultHeight;
  // A copy, so that the pictures do not mark the cached table top.
  auto img = std::make_shared<ar::CameraImage>(backdrop(w, h));
  for (const auto& s : frame.in_view) {
    const auto picture = lookup_ ? lookup_(s.name) : nullptr;
    paint_picture(*img, picture.get(), s.pose, picture_width_);
  }
  return img;
}

ar::CameraDevice::ViewPainter SimulatedCameraView::painter() {
  // Captures this, so the view must outlive the painter and stay at the same address.
  return [this](const ar::CameraFrame& frame) { return paint(frame); };
}

}  // namespace render
