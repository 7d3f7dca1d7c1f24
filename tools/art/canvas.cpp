/*
 * Rasterises shapes onto a grid of float RGBA pixels by asking two functions about each pixel
 * centre. A shape function returns a distance, which draw turns into edge coverage, and a paint
 * function returns the colour there. Shapes, fills, glyphs and scaled canvases all end in blend,
 * which composites over what the pixel already holds, so the order of calls decides what lies on
 * top. blend does no bounds check, so its callers clip first. picture converts the floats to bytes
 * at the end.
 */
#include "tools/art/canvas.hpp"

#include <algorithm>
#include <cmath>

namespace tazo::art {

Rgba Hex(unsigned rgb, float a) {
  return {static_cast<float>((rgb >> 16) & 255) / 255.0f, static_cast<float>((rgb >> 8) & 255) / 255.0f,
          static_cast<float>(rgb & 255) / 255.0f, a};
}
// t is not clamped here, so values outside 0..1 extrapolate; the gradients below clamp it first.
Rgba Mix(Rgba x, Rgba y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
Rgba Shade(Rgba c, float f) {
  // From 1 up, the excess is the share of the way to white: 1.25 goes a quarter of the way and 2
  // or more is pure white. Passing c.a in the white keeps the opacity unchanged.
  if (f >= 1) return Mix(c, {1, 1, 1, c.a}, std::min(1.0f, f - 1));
  return {c.r * f, c.g * f, c.b * f, c.a};
}
Rgba WithAlpha(Rgba c, float a) { return {c.r, c.g, c.b, a}; }

Sdf RoundedRect(float x0, float y0, float x1, float y1, float radius) {
  // The half sizes are cut by the radius, so the distance is taken to a smaller inner box and the
  // radius is given back at the end. For a 10 by 10 box with radius 2, hx is 3 and the centre gets
  // -3 - 2 = -5.
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
  return [=](float x, float y) {
    const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}
Sdf Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}
Sdf Ring(float cx, float cy, float r, float half_width) {
  return [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - half_width; };
}
Sdf Segment(float x0, float y0, float x1, float y1, float half_width) {
  return [=](float x, float y) {
    const float dx = x1 - x0, dy = y1 - y0, px = x - x0, py = y - y0;
    const float len2 = dx * dx + dy * dy;
    // Clamping t to the two ends gives round caps. A segment of no length takes t = 0 and becomes
    // a disc.
    const float t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0;
    return std::hypot(px - dx * t, py - dy * t) - half_width;
  };
}
// The last point joins the first, and either winding works. With no points the loop never runs and
// the distance stays huge, so nothing is drawn.
Sdf Polygon(std::vector<std::pair<float, float>> pts) {
  return [pts = std::move(pts)](float x, float y) {
    float d = 1e30f;
    bool inside = false;
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const auto [xi, yi] = pts[i];
      const auto [xj, yj] = pts[j];
      const float ex = xj - xi, ey = yj - yi, wx = x - xi, wy = y - yi;
      const float len2 = ex * ex + ey * ey;
      const float t = len2 > 0 ? std::clamp((wx * ex + wy * ey) / len2, 0.0f, 1.0f) : 0;
      d = std::min(d, std::hypot(wx - ex * t, wy - ey * t));
      // Even-odd test: each edge crossed to the right of the point flips the result, so concave
      // outlines work. Comparing both ends with the same > counts a shared corner consistently and
      // rules out level edges, which would divide by zero.
      if (((yi > y) != (yj > y)) && (x < (xj - xi) * (y - yi) / (yj - yi) + xi)) inside = !inside;
    }
    return inside ? -d : d;
  };
}
Sdf Union(Sdf a, Sdf b) {
  return [a = std::move(a), b = std::move(b)](float x, float y) { return std::min(a(x, y), b(x, y)); };
}
Sdf Subtract(Sdf a, Sdf b) {
  return [a = std::move(a), b = std::move(b)](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}
Sdf Grow(Sdf a, float by) {
  return [a = std::move(a), by](float x, float y) { return a(x, y) - by; };
}

Paint Solid(Rgba c) {
  return [c](float, float) { return c; };
}
// y0 and y1 must differ, since their difference is the divisor; rows outside them keep the end
// colours.
Paint Vertical(Rgba top, Rgba bottom, float y0, float y1) {
  return [=](float, float y) { return Mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.0f, 1.0f)); };
}
Paint Radial(Rgba inner, Rgba outer, float cx, float cy, float r) {
  return [=](float x, float y) { return Mix(inner, outer, std::clamp(std::hypot(x - cx, y - cy) / r, 0.0f, 1.0f)); };
}

Canvas::Canvas(int width, int height, Rgba fill)
    : w_(width), h_(height), px_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

void Canvas::blend(int x, int y, Rgba c, float coverage) {
  Rgba& d = px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + x];
  const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
  const float out = a + d.a * (1 - a);
  // Two fully transparent colours would divide by zero below. Dividing by out keeps colours
  // straight: half opaque red on an empty pixel stays full red with alpha 0.5.
  if (out <= 0) return;
  d.r = (c.r * a + d.r * d.a * (1 - a)) / out;
  d.g = (c.g * a + d.g * d.a * (1 - a)) / out;
  d.b = (c.b * a + d.b * d.a * (1 - a)) / out;
  d.a = out;
}

void Canvas::draw(const Sdf& shape, const Paint& paint, float x0, float y0, float x1, float y1) {
  // The extra pixel on each side leaves room for the soft edge, and the min and max keep blend
  // inside the canvas. The box also cuts off any part of the shape beyond it.
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0)) - 1), iy0 = std::max(0, static_cast<int>(std::floor(y0)) - 1);
  const int ix1 = std::min(w_ - 1, static_cast<int>(std::ceil(x1)) + 1), iy1 = std::min(h_ - 1, static_cast<int>(std::ceil(y1)) + 1);
  for (int y = iy0; y <= iy1; ++y)
    for (int x = ix0; x <= ix1; ++x) {
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
      // An edge through the pixel centre gives 0.5; half a pixel inside gives 1 and half a pixel
      // outside gives 0.
      const float coverage = std::clamp(0.5f - shape(fx, fy), 0.0f, 1.0f);
      if (coverage > 0) blend(x, y, paint(fx, fy), coverage);
    }
}

void Canvas::draw(const Sdf& shape, const Paint& paint) {
  draw(shape, paint, 0, 0, static_cast<float>(w_), static_cast<float>(h_));
}

void Canvas::fill(const Paint& paint) {
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) blend(x, y, paint(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f), 1);
}

void Canvas::noise(float amount, unsigned seed) {
  // A zero state would stay zero through the shifts, so the + 1 makes seed 0 start from 1.
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& p : px_) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    // One offset serves all three channels, so the grain changes brightness and leaves alpha
    // alone. An amount of 0.1 gives -0.05 to just under 0.05.
    const float n = (static_cast<float>(s % 1000) / 1000.0f - 0.5f) * amount;
    p.r = std::clamp(p.r + n, 0.0f, 1.0f), p.g = std::clamp(p.g + n, 0.0f, 1.0f), p.b = std::clamp(p.b + n, 0.0f, 1.0f);
  }
}

void Canvas::text(render::Font& font, const std::string& s, float cx, float cy, float size, Rgba colour,
                  float max_width, bool shadow) {
  const std::u32string u = render::DecodeUtf8(s);
  if (max_width > 0) {
    const float w = font.measure(u, size);
    if (w > max_width) size *= max_width / w;
  }
  const int px = std::max(1, static_cast<int>(std::lround(size)));
  // Measured again because rounding to whole pixels changes the width used for centring.
  const float width = font.measure(u, static_cast<float>(px));
  const float baseline = cy + 0.36f * static_cast<float>(px);
  // Pass 0 is the shadow and pass 1 the text. The whole shadow goes first so that it never falls
  // on a neighbouring letter.
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    const float off = pass == 0 ? std::max(1.0f, static_cast<float>(px) / 16) : 0;
    const Rgba c = pass == 0 ? Rgba{0, 0, 0, 0.5f * colour.a} : colour;
    float x = cx - width / 2;
    for (char32_t cp : u) {
      const render::Glyph& g = font.glyph(cp, px);
      // x itself stays unrounded, so rounding errors do not add up along the line.
      const int gx = static_cast<int>(std::lround(x + off)) + g.left;
      const int gy = static_cast<int>(std::lround(baseline + off)) - g.top;
      for (int y = 0; y < g.height; ++y)
        for (int xx = 0; xx < g.width; ++xx) {
          const int X = gx + xx, Y = gy + y;
          if (X < 0 || Y < 0 || X >= w_ || Y >= h_) continue;
          const float a = static_cast<float>(g.alpha[static_cast<std::size_t>(y * g.width + xx)]) / 255.0f;
          if (a > 0) blend(X, Y, c, a);
        }
      x += g.advance;
    }
  }
}

void Canvas::blit(const Canvas& o, float x, float y, float w, float h) {
  const int x0 = std::max(0, static_cast<int>(std::floor(x))), y0 = std::max(0, static_cast<int>(std::floor(y)));
  const int x1 = std::min(w_ - 1, static_cast<int>(std::ceil(x + w))), y1 = std::min(h_ - 1, static_cast<int>(std::ceil(y + h)));
  for (int Y = y0; Y <= y1; ++Y)
    for (int X = x0; X <= x1; ++X) {
      // Maps pixel centre to pixel centre. Shrinking 600 columns to 400, the first one lands at
      // 0.5 * 1.5 - 0.5 = 0.25, a quarter of the way from source column 0 to 1.
      const float u = (static_cast<float>(X) + 0.5f - x) / w * static_cast<float>(o.w_) - 0.5f;
      const float v = (static_cast<float>(Y) + 0.5f - y) / h * static_cast<float>(o.h_) - 0.5f;
      // The loop bounds are rounded outward, so this drops pixels whose centre lies outside the
      // target rectangle.
      if (u < -0.5f || v < -0.5f || u > static_cast<float>(o.w_) - 0.5f || v > static_cast<float>(o.h_) - 0.5f) continue;
      const int u0 = std::clamp(static_cast<int>(std::floor(u)), 0, o.w_ - 1), v0 = std::clamp(static_cast<int>(std::floor(v)), 0, o.h_ - 1);
      const int u1 = std::min(u0 + 1, o.w_ - 1), v1 = std::min(v0 + 1, o.h_ - 1);
      const float fu = std::clamp(u - static_cast<float>(u0), 0.0f, 1.0f), fv = std::clamp(v - static_cast<float>(v0), 0.0f, 1.0f);
      const Rgba c = Mix(Mix(o.at(u0, v0), o.at(u1, v0), fu), Mix(o.at(u0, v1), o.at(u1, v1), fu), fv);
      blend(X, Y, c, 1);
    }
}

render::Bitmap Canvas::picture() const {
  render::Bitmap p;
  p.width = w_;
  p.height = h_;
  p.alpha = true;
  // Despite its name, rgb holds four bytes per pixel here, matching the alpha flag.
  p.rgb.resize(px_.size() * 4);
  for (std::size_t i = 0; i < px_.size(); ++i) {
    const Rgba& c = px_[i];
    p.rgb[i * 4 + 0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255));
    p.rgb[i * 4 + 1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255));
    p.rgb[i * 4 + 2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255));
    p.rgb[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(c.a, 0.0f, 1.0f) * 255));
  }
  return p;
}

}  // namespace tazo::art
