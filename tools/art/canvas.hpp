#pragma once
// A small 2D painter for the app's art: shapes given by signed distances (antialiased over
// about one pixel), gradients, and text in a TrueType font. Colours are straight RGBA in 0..1.
#include "platform/render/font.hpp"
#include "platform/render/png_writer.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tazo::art {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};
Rgba Hex(unsigned rgb, float a = 1);
Rgba Mix(Rgba x, Rgba y, float t);
Rgba Shade(Rgba c, float f);  // f > 1 lighter, < 1 darker
Rgba WithAlpha(Rgba c, float a);

// Signed distance in pixels from a point to a shape: negative inside.
using Sdf = std::function<float(float x, float y)>;
// The colour of a point of a shape.
using Paint = std::function<Rgba(float x, float y)>;

Sdf RoundedRect(float x0, float y0, float x1, float y1, float radius);
Sdf Circle(float cx, float cy, float r);
Sdf Ring(float cx, float cy, float r, float half_width);
Sdf Segment(float x0, float y0, float x1, float y1, float half_width);
Sdf Polygon(std::vector<std::pair<float, float>> points);
Sdf Union(Sdf a, Sdf b);
Sdf Subtract(Sdf a, Sdf b);
Sdf Grow(Sdf a, float by);

Paint Solid(Rgba c);
Paint Vertical(Rgba top, Rgba bottom, float y0, float y1);
Paint Radial(Rgba inner, Rgba outer, float cx, float cy, float r);

class Canvas {
 public:
  Canvas(int width, int height, Rgba fill = {0, 0, 0, 0});
  int width() const { return w_; }
  int height() const { return h_; }

  // Draws over what is there, within the shape's bounding box (x0, y0, x1, y1).
  void draw(const Sdf& shape, const Paint& paint, float x0, float y0, float x1, float y1);
  void draw(const Sdf& shape, const Paint& paint);  // the whole canvas
  void fill(const Paint& paint);
  // Grain so that large areas do not look flat; the same every run.
  void noise(float amount, unsigned seed);
  // Text centred on (cx, cy) at a pixel size, shrunk to fit `max_width` when given.
  void text(render::Font& font, const std::string& text, float cx, float cy, float size, Rgba colour,
            float max_width = 0, bool shadow = true);
  // Another canvas scaled into a rectangle (bilinear).
  void blit(const Canvas& other, float x, float y, float w, float h);

  render::Bitmap picture() const;  // RGBA
  Rgba at(int x, int y) const { return px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + x]; }

 private:
  void blend(int x, int y, Rgba c, float coverage);
  int w_, h_;
  std::vector<Rgba> px_;
};

}  // namespace tazo::art
