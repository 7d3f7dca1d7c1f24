/*
 * Converts camera pictures to packed BGR without keeping any state between calls. YuvToBgr lets
 * FitsIn check the plane layout against the buffer size before it reads a byte, then works in
 * integers with coefficients computed once per picture by For. RgbaToBgr only reorders bytes and
 * leaves the sizes to its caller.
 */
#include "app/web/camera_pixels.hpp"

#include <algorithm>
#include <limits>

namespace tazo::web {
namespace {

// Fixed point with 16 fractional bits: luma scale and the four chroma terms of the inverse.
struct Coefficients {
  int y, rv, gu, gv, bu;
};

// The cast truncates toward zero, so half is added away from zero to round: 255/219 becomes 76309.
constexpr int Fixed(double v) { return static_cast<int>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

Coefficients For(YuvMatrix m, bool full) {
  // The studio range maps 219 luma and 224 chroma steps onto 255.
  const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
  const double kr = m == YuvMatrix::Bt709 ? 0.2126 : 0.299, kb = m == YuvMatrix::Bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  // The green terms are stored positive and YuvToBgr subtracts them. Full-range Bt601 gives rv =
  // 1.402, stored as 91881.
  return {Fixed(ys), Fixed(cs * 2 * (1 - kr)), Fixed(cs * 2 * (1 - kb) * kb / kg),
          Fixed(cs * 2 * (1 - kr) * kr / kg), Fixed(cs * 2 * (1 - kb))};
}

// Adding 32768, one half, rounds before the shift. Studio white, (235 - 16) * 76309, would
// otherwise shift down to 254 instead of 255. Strong chroma can leave 0 to 255, hence the clamp.
inline std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp((v + 32768) >> 16, 0, 255)); }

// Whether `rows` rows of `row_bytes` bytes, `stride` apart from `offset`, end by `bytes`.
bool PlaneFits(std::size_t offset, std::size_t stride, std::size_t row_bytes, std::size_t rows,
               std::size_t bytes) {
  if (rows == 0) return true;
  // Also keeps the division below from dividing by zero, since FitsIn passes rows of at least one
  // byte.
  if (stride < row_bytes) return false;
  const std::size_t big = std::numeric_limits<std::size_t>::max();
  // Tested by division so that the span below cannot wrap around. The last row counts only its own
  // bytes: 2 rows of 4 at stride 8 span 12, not 16.
  if (rows - 1 > (big - row_bytes) / stride) return false;
  const std::size_t span = (rows - 1) * stride + row_bytes;
  return offset <= bytes && span <= bytes - offset;
}

}  // namespace

bool FitsIn(const YuvFrame& f, std::size_t bytes) {
  if (f.width <= 0 || f.height <= 0) return false;
  const auto w = static_cast<std::size_t>(f.width), h = static_cast<std::size_t>(f.height);
  // Chroma sizes round up, so a 5 x 3 picture has 3 x 2 samples and an NV12 chroma row of 6 bytes.
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (!PlaneFits(f.y_offset, f.y_stride, w, h, bytes)) return false;
  if (f.layout == YuvLayout::Nv12) return PlaneFits(f.u_offset, f.u_stride, 2 * cw, ch, bytes);
  return PlaneFits(f.u_offset, f.u_stride, cw, ch, bytes) && PlaneFits(f.v_offset, f.v_stride, cw, ch, bytes);
}

bool YuvToBgr(const std::uint8_t* data, std::size_t bytes, const YuvFrame& f, std::uint8_t* bgr) {
  if (!data || !FitsIn(f, bytes)) return false;
  const Coefficients k = For(f.matrix, f.full_range);
  const int y_black = f.full_range ? 0 : 16;
  const std::size_t w = static_cast<std::size_t>(f.width);
  const bool nv12 = f.layout == YuvLayout::Nv12;
  for (int y = 0; y < f.height; ++y) {
    const std::uint8_t* yrow = data + f.y_offset + static_cast<std::size_t>(y) * f.y_stride;
    const std::size_t cy = static_cast<std::size_t>(y / 2);
    const std::uint8_t* urow = data + f.u_offset + cy * f.u_stride;
    // NV12 interleaves the chroma as U, V, U, V, so V starts one byte after U and both advance by
    // two.
    const std::uint8_t* vrow = nv12 ? urow + 1 : data + f.v_offset + cy * f.v_stride;
    const std::size_t step = nv12 ? 2 : 1;
    std::uint8_t* out = bgr + static_cast<std::size_t>(y) * w * 3;
    // Two pixels share a chroma sample: its three terms once for both.
    for (std::size_t x = 0; x < w; x += 2) {
      const int u = urow[(x / 2) * step] - 128, v = vrow[(x / 2) * step] - 128;
      const int b = k.bu * u, g = -k.gu * u - k.gv * v, r = k.rv * v;
      // With an odd width the last sample covers one pixel: at width 5, x = 4 writes only pixel 4.
      for (std::size_t i = x; i < std::min(x + 2, w); ++i, out += 3) {
        const int l = (yrow[i] - y_black) * k.y;
        out[0] = Clamp(l + b);
        out[1] = Clamp(l + g);
        out[2] = Clamp(l + r);
      }
    }
  }
  return true;
}

void RgbaToBgr(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* bgr) {
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4, bgr += 3) {
    // The buffers must not be the same: this write would replace the red byte that is read last.
    bgr[0] = rgba[2];
    bgr[1] = rgba[1];
    bgr[2] = rgba[0];
  }
}

}  // namespace tazo::web
