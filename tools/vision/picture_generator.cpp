/*
 * Turns a marker name into a seed and a seed into a picture: blotchy noise first, then several
 * dozen shapes painted over it, then a border. All random choices come from one generator passed
 * along by reference. Adding, removing or moving a single draw therefore shifts every later one
 * and changes the pictures of existing markers.
 */
#include "tools/vision/picture_generator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "platform/vision/detail/cv_image.hpp"

namespace tools {
namespace {

// SplitMix64: tiny, portable and fully specified, unlike std:: distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Needs lo <= hi. For 3 to 7 the remainder is 0 to 4, added to 3. Equal bounds return that value
  // but still use up a draw.
  int uniform(int lo, int hi) {  // [lo, hi]
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and below 1.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t s_;
};

cv::Scalar Colour(Rng& r) { return cv::Scalar(r.uniform(0, 255), r.uniform(0, 255), r.uniform(0, 255)); }

// A colour far from `other` in brightness, so shapes stand out from what lies under them.
cv::Scalar Contrasting(Rng& r, double other_luma) {
  // Draws again until the brightness differs enough, so the number of draws varies. Over a
  // brightness of 128, only colours below 58 or above 198 pass.
  for (;;) {
    cv::Scalar c = Colour(r);
    // Channels are in OpenCV's order of blue, green, red, which is why the smallest weight comes
    // first.
    const double luma = 0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2];
    if (std::abs(luma - other_luma) > 70) return c;
  }
}

// Multi-scale value noise: blotchy texture whose local patterns differ from seed to seed.
cv::Mat Noise(Rng& r, int w, int h) {
  cv::Mat acc(h, w, CV_32FC3, cv::Scalar::all(0));
  double amp = 1.0;
  // Coarse to fine grids weighted 1, 0.6 and 0.36: large blotches dominate and the finer ones add
  // detail.
  for (int cells : {4, 9, 20}) {
    cv::Mat small(cells, cells, CV_32FC3);
    for (int y = 0; y < cells; ++y) {
      for (int x = 0; x < cells; ++x) {
        small.at<cv::Vec3f>(y, x) = cv::Vec3f(static_cast<float>(r.unit()), static_cast<float>(r.unit()),
                                              static_cast<float>(r.unit()));
      }
    }
    cv::Mat big;
    cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    acc += big * amp;
    amp *= 0.6;
  }
  cv::Mat out;
  // The weighted sum can pass 1, and cubic resizing can overshoot, so the values are stretched to
  // 0..255 before the conversion to bytes.
  cv::normalize(acc, acc, 0, 255, cv::NORM_MINMAX);
  acc.convertTo(out, CV_8UC3);
  return out;
}

}  // namespace

std::uint64_t PictureSeed(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  // Reading bytes as unsigned gives non-ASCII names the same seed whether or not plain char is
  // signed.
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

vision::Image GeneratePicture(std::uint64_t seed, int width, int height) {
  // The lower limit also keeps shape sizes above zero: at 32 pixels, side / 30 is still 1.
  if (width < 32 || height < 32 || width > 4096 || height > 4096) {
    throw vision::ImageError("picture size out of range 32..4096");
  }
  Rng r(seed);
  cv::Mat img = Noise(r, width, height);
  const int side = std::min(width, height);
  auto pt = [&] { return cv::Point(r.uniform(0, width - 1), r.uniform(0, height - 1)); };
  auto luma_at = [&](cv::Point p) {
    // Reads the picture as painted so far, so a new shape contrasts with an earlier one lying
    // under its anchor point, not just with the noise.
    const cv::Vec3b v = img.at<cv::Vec3b>(std::clamp(p.y, 0, height - 1), std::clamp(p.x, 0, width - 1));
    return 0.114 * v[0] + 0.587 * v[1] + 0.299 * v[2];
  };
  const int shapes = 45 + r.uniform(0, 20);
  for (int i = 0; i < shapes; ++i) {
    const cv::Point c = pt();
    const cv::Scalar col = Contrasting(r, luma_at(c));
    const int size = r.uniform(side / 30, side / 7);
    // One shape in three is an outline 2 to 5 pixels thick; the others are filled.
    const int thick = r.uniform(0, 2) == 0 ? r.uniform(2, 5) : cv::FILLED;
    switch (r.uniform(0, 4)) {
      case 0: cv::circle(img, c, size, col, thick, cv::LINE_AA); break;
      case 1: {
        const cv::RotatedRect rr(
            c, cv::Size2f(static_cast<float>(size * 2), static_cast<float>(r.uniform(size / 2, size * 2))),
            static_cast<float>(r.uniform(0, 179)));
        std::array<cv::Point2f, 4> p;
        rr.points(p.data());
        std::vector<cv::Point> poly(p.begin(), p.end());
        // FILLED is a negative thickness, which polylines does not accept, so filled boxes take
        // another call.
        if (thick == cv::FILLED) cv::fillConvexPoly(img, poly, col, cv::LINE_AA);
        else cv::polylines(img, poly, true, col, thick, cv::LINE_AA);
        break;
      }
      case 2: {
        std::vector<cv::Point> poly;
        const int n = r.uniform(3, 7);
        for (int k = 0; k < n; ++k) {
          // Each corner stays within the first 60% of its own sector, so the angles keep rising
          // around the centre. With n = 4, k = 1 and a draw of 0.5, the angle is 117 degrees.
          const double a = 2 * CV_PI * (k + 0.6 * r.unit()) / n;
          const double rad = size * (0.4 + 0.9 * r.unit());
          poly.emplace_back(c.x + static_cast<int>(rad * std::cos(a)),
                            c.y + static_cast<int>(rad * std::sin(a)));
        }
        // The uneven radii can make the outline concave, which fillConvexPoly would not fill
        // correctly.
        cv::fillPoly(img, std::vector<std::vector<cv::Point>>{poly}, col, cv::LINE_AA);
        break;
      }
      case 3: cv::line(img, c, pt(), col, r.uniform(2, 6), cv::LINE_AA); break;
      default: {
        std::string text;
        const int n = r.uniform(1, 4);
        for (int k = 0; k < n; ++k) text += static_cast<char>('A' + r.uniform(0, 25));
        cv::putText(img, text, c, r.uniform(0, 7), 0.6 + 1.6 * r.unit(), col, r.uniform(2, 4), cv::LINE_AA);
        break;
      }
    }
  }
  // A frame around the edge: a strong, picture-wide outline helps at small sizes.
  cv::rectangle(img, cv::Rect(0, 0, width, height), Colour(r), std::max(3, side / 60));
  return vision::detail::FromMat(img);
}

}  // namespace tools
