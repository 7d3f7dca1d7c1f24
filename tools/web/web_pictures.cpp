/*
 * Turns the bytes of one picture into the bytes the page will load. MakeWebPicture decodes them,
 * drops an alpha channel that turns out to be fully opaque, shrinks the picture with ShrinkToFit
 * and encodes it as JPEG, or as PNG if transparency remains. Files that already fit and need no
 * change of format are passed through byte for byte.
 */
#include "tools/web/web_pictures.hpp"

#include <algorithm>
#include <cmath>

namespace tazo::tools {

namespace {

// The source span [from, to) of output index `i` at `scale` source pixels per output pixel,
// as whole pixels with the coverage of the first and last.
struct Span {
  int first = 0, last = 0;  // inclusive
  double first_weight = 1, last_weight = 1;
};

// Example: 5 source pixels into 2 give a scale of 2.5. Output 0 covers pixels 0 to 2 with weights
// 1, 1, 0.5, and output 1 covers 2 to 4 with 0.5, 1, 1. Capping at limit keeps a rounding error in
// the product from reaching past the last pixel.
Span SpanOf(int i, double scale, int limit) {
  const double from = i * scale, to = std::min((i + 1) * scale, static_cast<double>(limit));
  Span s;
  s.first = static_cast<int>(std::floor(from));
  s.last = std::min(limit - 1, static_cast<int>(std::ceil(to)) - 1);
  s.first_weight = std::min(to, s.first + 1.0) - from;
  s.last_weight = s.last == s.first ? s.first_weight : to - s.last;
  return s;
}

// The first pixel is tested before the last, so a span of one pixel takes its single weight once.
double WeightAt(const Span& s, int k) {
  if (k == s.first) return s.first_weight;
  if (k == s.last) return s.last_weight;
  return 1;
}

bool Opaque(const render::Picture& p) {
  if (p.channels != 4) return true;
  for (std::size_t i = 3; i < p.pixels.size(); i += 4)
    if (p.pixels[i] != 255) return false;
  return true;
}

}  // namespace

render::Picture ShrinkToFit(const render::Picture& picture, int side) {
  if (side < 1) throw render::PictureError("a side of at least one pixel is needed");
  if (picture.width <= side && picture.height <= side) return picture;
  // The longer side sets the ratio for both: 1000 x 500 at side 760 becomes 760 x 380.
  const double ratio = static_cast<double>(std::max(picture.width, picture.height)) / side;
  render::Picture out;
  // A very thin picture could round to nothing: 2000 x 1 at side 760 gives a height of 0.38, which
  // is held at 1.
  out.width = std::max(1, static_cast<int>(std::lround(picture.width / ratio)));
  out.height = std::max(1, static_cast<int>(std::lround(picture.height / ratio)));
  out.channels = picture.channels;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                    static_cast<std::size_t>(out.channels));
  // Taken again from the rounded sizes, separately for each axis, so that the spans cover the
  // source exactly to its edges.
  const double sx = static_cast<double>(picture.width) / out.width;
  const double sy = static_cast<double>(picture.height) / out.height;
  const int c = picture.channels;
  // Colour is averaged by how opaque each source pixel is, so that transparent pixels lend
  // an edge none of their (meaningless) colour.
  const bool alpha = c == 4;
  for (int y = 0; y < out.height; ++y) {
    const Span ys = SpanOf(y, sy, picture.height);
    for (int x = 0; x < out.width; ++x) {
      const Span xs = SpanOf(x, sx, picture.width);
      // area adds up the plain weights and divides alpha; cover adds up weight times opacity and
      // divides colour. One opaque red and one transparent pixel of equal weight give red 255 with
      // alpha 128.
      double sum[4] = {0, 0, 0, 0}, area = 0, cover = 0;
      for (int v = ys.first; v <= ys.last; ++v) {
        const double wy = WeightAt(ys, v);
        const std::uint8_t* row = picture.pixels.data() +
                                  (static_cast<std::size_t>(v) * picture.width) * static_cast<std::size_t>(c);
        for (int u = xs.first; u <= xs.last; ++u) {
          const double w = wy * WeightAt(xs, u);
          const std::uint8_t* p = row + static_cast<std::size_t>(u) * static_cast<std::size_t>(c);
          const double a = alpha ? p[3] / 255.0 : 1.0;
          for (int k = 0; k < (alpha ? 3 : c); ++k) sum[k] += w * a * p[k];
          if (alpha) sum[3] += w * p[3];
          area += w;
          cover += w * a;
        }
      }
      std::uint8_t* o =
          out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * static_cast<std::size_t>(c);
      // cover is zero when the whole area is transparent; the colour is then set to 0 instead of
      // dividing by zero.
      for (int k = 0; k < (alpha ? 3 : c); ++k)
        o[k] = static_cast<std::uint8_t>(cover > 0 ? std::lround(std::clamp(sum[k] / cover, 0.0, 255.0)) : 0);
      if (alpha) o[3] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[3] / area, 0.0, 255.0)));
    }
  }
  return out;
}

WebPicture MakeWebPicture(std::span<const std::uint8_t> file, int side, int quality) {
  const render::PictureHeader header = render::ReadPictureHeader(file);
  const bool may_have_alpha = header.channels == 2 || header.channels == 4;
  render::Picture picture = render::DecodePicture(file, {may_have_alpha ? 4 : 3, false});
  if (may_have_alpha && Opaque(picture)) {
    // Opaque after all: the colour alone.
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.pixels.size() / 4 * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4)
      rgb.insert(rgb.end(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                 picture.pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    picture.pixels = std::move(rgb);
    picture.channels = 3;
  }
  // Must be settled before ShrinkToFit, after which any picture fits and a large transparent PNG
  // would be returned at its full size.
  const bool fits = picture.width <= side && picture.height <= side;
  if (fits && header.format == render::PictureFormat::Jpeg) {
    // Returning the file itself avoids a second JPEG loss; quality has no effect here.
    return {{file.begin(), file.end()}, ".jpg", picture.width, picture.height};  // already small and JPEG
  }
  picture = ShrinkToFit(picture, side);
  const std::size_t stride =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.channels);
  WebPicture out;
  out.width = picture.width;
  out.height = picture.height;
  if (picture.channels == 4) {
    if (fits) {
      out.bytes.assign(file.begin(), file.end());
    } else {
      out.bytes = render::EncodePng(picture.pixels.data(), picture.width, picture.height, 4, stride);
    }
    out.extension = ".png";
  } else {
    out.bytes = render::EncodeJpeg(picture.pixels.data(), picture.width, picture.height, picture.channels,
                                   stride, quality);
    out.extension = ".jpg";
  }
  return out;
}

}  // namespace tazo::tools
