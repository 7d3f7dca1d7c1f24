#pragma once
// Comparing a rendered picture with its reference: two pictures match when no more than a
// given share of their pixels differ by more than a per-channel tolerance. On a mismatch the
// caller writes the diff picture: the reference dimmed, each differing pixel in red.
#include "platform/render/png_writer.hpp"

#include <cstdlib>
#include <string>

namespace tazo::testing {

struct PictureDifference {
  bool same_size = false;
  long differing = 0;  // pixels with a channel off by more than the tolerance
  long pixels = 0;
  int largest = 0;  // the largest channel difference seen
  render::Bitmap diff;
  double share() const { return pixels ? static_cast<double>(differing) / static_cast<double>(pixels) : 1.0; }
};

inline PictureDifference ComparePictures(const render::Bitmap& actual, const render::Bitmap& reference,
                                         int tolerance) {
  PictureDifference d;
  d.same_size = actual.width == reference.width && actual.height == reference.height &&
                actual.rgb.size() == reference.rgb.size() && !actual.empty() && !actual.alpha && !reference.alpha;
  if (!d.same_size) return d;
  d.pixels = static_cast<long>(actual.width) * actual.height;
  d.diff = reference;
  for (std::size_t i = 0; i < actual.rgb.size(); i += 3) {
    int worst = 0;
    for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(actual.rgb[i + k]) - int(reference.rgb[i + k])));
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) {
      ++d.differing;
      d.diff.rgb[i] = 255, d.diff.rgb[i + 1] = 0, d.diff.rgb[i + 2] = 0;
    } else {
      for (std::size_t k = 0; k < 3; ++k) d.diff.rgb[i + k] = static_cast<std::uint8_t>(reference.rgb[i + k] / 3);
    }
  }
  return d;
}

}  // namespace tazo::testing
