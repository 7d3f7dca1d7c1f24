#include "tools/art/models.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

namespace tazo::art {

namespace {

constexpr float kPi = 3.14159265358979f;

// Palette cells: an 8 x 8 grid of swatches; a part's coordinates stay inside its cell.
enum Swatch { kPrimary, kPrimaryDark, kSecondary, kAccent, kSkin, kEye, kWhite, kShoe };
constexpr int kCells = 8;

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 norm(V3 a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? a * (1 / l) : V3{0, 1, 0};
}

// A rigid placement: rotation (columns) and translation.
struct Frame {
  V3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, o{};
  V3 point(V3 p) const { return o + x * p.x + y * p.y + z * p.z; }
  V3 dir(V3 d) const { return x * d.x + y * d.y + z * d.z; }
  Frame then(const Frame& inner) const { return {dir(inner.x), dir(inner.y), dir(inner.z), point(inner.o)}; }
};
Frame At(V3 o) { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, o}; }
Frame RotZ(float deg, V3 o = {}) {
  const float a = deg * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}, o};
}
Frame RotX(float deg, V3 o = {}) {
  const float a = deg * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {{1, 0, 0}, {0, c, s}, {0, -s, c}, o};
}

class Builder {
 public:
  explicit Builder(Model& m) : m_(m) {}

  void vertex(const Frame& f, V3 p, V3 n, Swatch s, float t) {
    const V3 wp = f.point(p), wn = norm(f.dir(n));
    const float cu = (static_cast<float>(s % kCells) + 0.5f) / kCells;
    const float cv = 0.9f - 0.8f * std::clamp(t, 0.0f, 1.0f);  // one row of cells
    m_.vertices.push_back({wp.x, wp.y, wp.z, wn.x, wn.y, wn.z, cu, 1 - cv});
  }
  unsigned base() const { return static_cast<unsigned>(m_.vertices.size()); }
  void tri(unsigned a, unsigned b, unsigned c) { m_.indices.insert(m_.indices.end(), {a, b, c}); }

  // An ellipsoid of radii (rx, ry, rz).
  void sphere(const Frame& f, V3 r, Swatch s, int seg = 14, int rings = 10) {
    const unsigned b0 = base();
    for (int i = 0; i <= rings; ++i) {
      const float th = kPi * static_cast<float>(i) / static_cast<float>(rings);
      for (int j = 0; j <= seg; ++j) {
        const float ph = 2 * kPi * static_cast<float>(j) / static_cast<float>(seg);
        const V3 unit{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
        vertex(f, {unit.x * r.x, unit.y * r.y, unit.z * r.z}, norm({unit.x / r.x, unit.y / r.y, unit.z / r.z}), s,
               1 - static_cast<float>(i) / static_cast<float>(rings));
      }
    }
    for (int i = 0; i < rings; ++i)
      for (int j = 0; j < seg; ++j) {
        const unsigned a = b0 + static_cast<unsigned>(i * (seg + 1) + j), c = a + static_cast<unsigned>(seg + 1);
        tri(a, c, a + 1);
        tri(a + 1, c, c + 1);
      }
  }

  // A capped frustum along the frame's y from y0 to y1 (a cone when r1 is 0), radii scaled in
  // z by `depth`.
  void frustum(const Frame& f, float y0, float y1, float r0, float r1, Swatch s, float depth = 1, int seg = 16) {
    const float slope = (r0 - r1) / (y1 - y0);
    unsigned b0 = base();
    for (int j = 0; j <= seg; ++j) {
      const float ph = 2 * kPi * static_cast<float>(j) / static_cast<float>(seg);
      const float c = std::cos(ph), sn = std::sin(ph);
      const V3 n = norm({c, slope, sn / depth});
      vertex(f, {r0 * c, y0, r0 * sn * depth}, n, s, 0);
      vertex(f, {r1 * c, y1, r1 * sn * depth}, n, s, 1);
    }
    for (int j = 0; j < seg; ++j) {
      const unsigned a = b0 + static_cast<unsigned>(2 * j);
      tri(a, a + 1, a + 2);
      tri(a + 2, a + 1, a + 3);
    }
    for (auto [y, r, up] : {std::tuple{y0, r0, -1.0f}, std::tuple{y1, r1, 1.0f}}) {
      if (r <= 0) continue;
      const unsigned centre = base();
      vertex(f, {0, y, 0}, {0, up, 0}, s, up > 0 ? 1.0f : 0.0f);
      for (int j = 0; j <= seg; ++j) {
        const float ph = 2 * kPi * static_cast<float>(j) / static_cast<float>(seg);
        vertex(f, {r * std::cos(ph), y, r * std::sin(ph) * depth}, {0, up, 0}, s, up > 0 ? 1.0f : 0.0f);
      }
      for (int j = 0; j < seg; ++j) tri(centre, centre + 1 + static_cast<unsigned>(j), centre + 2 + static_cast<unsigned>(j));
    }
  }

  void box(const Frame& f, V3 half, Swatch s) {
    const std::array<V3, 6> normals = {{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    for (const V3& n : normals) {
      const V3 u = std::fabs(n.y) > 0.5f ? V3{1, 0, 0} : V3{0, 1, 0};
      const V3 w = cross(n, u);
      const unsigned b0 = base();
      for (auto [a, c] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
        const V3 p = n + u * a + w * c;
        vertex(f, {p.x * half.x, p.y * half.y, p.z * half.z}, n, s, (p.y + 1) / 2);
      }
      tri(b0, b0 + 1, b0 + 2);
      tri(b0, b0 + 2, b0 + 3);
    }
  }

  // A ring around the frame's y axis.
  void torus(const Frame& f, float big, float small, Swatch s, int seg = 24, int sides = 8) {
    const unsigned b0 = base();
    for (int i = 0; i <= seg; ++i) {
      const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(seg);
      for (int j = 0; j <= sides; ++j) {
        const float b = 2 * kPi * static_cast<float>(j) / static_cast<float>(sides);
        const V3 n{std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
        vertex(f, {std::cos(a) * big + n.x * small, n.y * small, std::sin(a) * big + n.z * small}, n, s, 0.5f);
      }
    }
    for (int i = 0; i < seg; ++i)
      for (int j = 0; j < sides; ++j) {
        const unsigned a = b0 + static_cast<unsigned>(i * (sides + 1) + j), c = a + static_cast<unsigned>(sides + 1);
        tri(a, c, a + 1);
        tri(a + 1, c, c + 1);
      }
  }

 private:
  Model& m_;
};

struct Limbs {
  float left_arm, right_arm;  // degrees from hanging down, outwards
  float lean;                 // degrees of the whole figure to its right
  float lift;                 // metres off the ground
  float head_tilt;
};

Limbs LimbsFor(Pose pose) {
  switch (pose) {
    case Pose::Rest: return {18, 18, 0, 0, 0};
    case Pose::Pose1: return {155, 155, 0, 0.012f, 0};    // both arms up, a hop
    case Pose::Pose2: return {25, 125, -12, 0, 14};       // a wave, leaning into it
  }
  return {};
}

}  // namespace

const char* PoseSuffix(Pose pose) {
  switch (pose) {
    case Pose::Rest: return "";
    case Pose::Pose1: return "_Pose1";
    case Pose::Pose2: return "_Pose2";
  }
  return "";
}

Model BuildCharacter(const Design& d, Pose pose) {
  Model m;
  Builder b(m);
  const Limbs limbs = LimbsFor(pose);
  // About twice as tall as the medallion is wide, and a little narrower than it.
  const float H = 0.095f * d.height, W = 0.0165f * d.girth;
  const Frame root = At({0, limbs.lift, 0}).then(RotZ(limbs.lean));
  const float leg = H * 0.2f, body_top = H * 0.6f, head_r = H * 0.19f;
  const float head_y = body_top + head_r * 0.85f;

  // Legs and feet.
  for (float side : {-1.0f, 1.0f}) {
    b.frustum(root.then(At({side * W * 0.45f, 0, 0})), 0.004f, leg + 0.004f, W * 0.28f, W * 0.26f, kSecondary);
    b.sphere(root.then(At({side * W * 0.45f, 0.005f, -0.004f})), {W * 0.34f, 0.006f, W * 0.45f}, kShoe, 10, 6);
  }
  // Body.
  switch (d.body) {
    case Body::Capsule:
      b.frustum(root, leg, body_top - W * 0.5f, W, W * 0.9f, kPrimary, 0.8f);
      b.sphere(root.then(At({0, body_top - W * 0.5f, 0})), {W * 0.9f, W * 0.5f, W * 0.72f}, kPrimary);
      b.sphere(root.then(At({0, leg, 0})), {W, W * 0.4f, W * 0.8f}, kPrimaryDark);
      break;
    case Body::Round:
      b.sphere(root.then(At({0, (leg + body_top) / 2, 0})), {W * 1.2f, (body_top - leg) * 0.62f, W * 1.05f}, kPrimary);
      break;
    case Body::Robe:
      b.frustum(root, 0.003f, body_top, W * 1.35f, W * 0.62f, kPrimary, 0.85f);
      b.torus(root.then(At({0, 0.004f, 0})), W * 1.3f, 0.003f, kSecondary);
      break;
    case Body::Block:
      b.box(root.then(At({0, (leg + body_top) / 2, 0})), {W * 1.1f, (body_top - leg) / 2, W * 0.75f}, kPrimary);
      b.box(root.then(At({0, leg + (body_top - leg) * 0.3f, -W * 0.76f})), {W * 0.7f, 0.004f, 0.002f}, kSecondary);
      break;
    case Body::Gem:
      b.frustum(root, leg, (leg + body_top) / 2, W * 0.35f, W * 1.25f, kPrimary, 0.9f, 6);
      b.frustum(root, (leg + body_top) / 2, body_top, W * 1.25f, W * 0.55f, kPrimaryDark, 0.9f, 6);
      break;
  }
  // Arms from the shoulders, each a tapered limb with a hand.
  const float shoulder_y = body_top - H * 0.06f, shoulder_x = W * (d.body == Body::Block ? 1.15f : 1.0f);
  const float arm = H * 0.28f;
  for (float side : {-1.0f, 1.0f}) {
    const float angle = side < 0 ? limbs.left_arm : limbs.right_arm;
    // Rotating the hanging arm about z turns it outwards on its own side.
    const Frame shoulder = root.then(RotZ(side * angle, {side * shoulder_x, shoulder_y, 0}));
    b.frustum(shoulder.then(RotZ(180)), 0, arm, W * 0.24f, W * 0.18f, kSecondary);
    b.sphere(shoulder.then(At({0, -arm, 0})), {W * 0.26f, W * 0.26f, W * 0.26f}, kSkin, 10, 8);
  }
  // Head, eyes and the crest.
  const Frame head = root.then(RotZ(limbs.head_tilt, {0, head_y, 0}));
  b.sphere(head, {head_r, head_r * 0.95f, head_r}, kSkin);
  for (float side : {-1.0f, 1.0f})
    b.sphere(head.then(At({side * head_r * 0.38f, head_r * 0.12f, -head_r * 0.86f})),
             {head_r * 0.14f, head_r * 0.2f, head_r * 0.1f}, kEye, 8, 6);
  const float top = head_r * 0.9f;
  switch (d.crest) {
    case Crest::Horns:
      for (float side : {-1.0f, 1.0f})
        b.frustum(head.then(RotZ(-side * 28, {side * head_r * 0.55f, top * 0.75f, 0})), 0, head_r * 1.1f, head_r * 0.22f, 0,
                  kAccent, 1, 10);
      break;
    case Crest::Sprout:
      b.frustum(head.then(At({0, top, 0})), 0, head_r * 0.5f, head_r * 0.06f, head_r * 0.05f, kSecondary, 1, 8);
      for (float side : {-1.0f, 1.0f})
        b.sphere(head.then(RotZ(-side * 40, {side * head_r * 0.35f, top + head_r * 0.55f, 0})),
                 {head_r * 0.45f, head_r * 0.12f, head_r * 0.25f}, kAccent, 10, 6);
      break;
    case Crest::Halo: b.torus(head.then(RotX(12, {0, top + head_r * 0.45f, 0})), head_r * 0.8f, head_r * 0.09f, kAccent); break;
    case Crest::Band: b.torus(head.then(At({0, head_r * 0.35f, 0})), head_r * 0.98f, head_r * 0.1f, kAccent); break;
    case Crest::Hood:
      b.frustum(head.then(At({0, -head_r * 0.2f, head_r * 0.12f})), 0, head_r * 1.9f, head_r * 1.1f, 0, kAccent, 1, 16);
      break;
    case Crest::Spikes:
      for (int i = -2; i <= 2; ++i)
        b.frustum(head.then(RotZ(static_cast<float>(-i) * 22, {static_cast<float>(i) * head_r * 0.3f, top * 0.7f, head_r * 0.15f})), 0,
                  head_r * 0.95f, head_r * 0.22f, 0, i % 2 ? kSecondary : kAccent, 1, 8);
      break;
    case Crest::Puffs:
      for (float side : {-1.0f, 1.0f}) b.sphere(head.then(At({side * head_r * 0.85f, top * 0.7f, 0})), {head_r * 0.45f, head_r * 0.45f, head_r * 0.45f}, kAccent);
      break;
    case Crest::Antenna:
      b.frustum(head.then(At({0, top * 0.9f, 0})), 0, head_r * 1.2f, head_r * 0.05f, head_r * 0.05f, kSecondary, 1, 8);
      b.sphere(head.then(At({0, top * 0.9f + head_r * 1.25f, 0})), {head_r * 0.2f, head_r * 0.2f, head_r * 0.2f}, kAccent, 10, 8);
      b.torus(head.then(RotX(90, {0, head_r * 0.15f, -head_r * 0.7f})), head_r * 0.55f, head_r * 0.08f, kSecondary, 16, 6);
      break;
    case Crest::Crown:
      b.frustum(head.then(At({0, top * 0.8f, 0})), 0, head_r * 0.25f, head_r * 0.72f, head_r * 0.8f, kAccent, 1, 12);
      for (int i = 0; i < 5; ++i) {
        const float a = 2 * kPi * static_cast<float>(i) / 5;
        b.frustum(head.then(At({std::cos(a) * head_r * 0.62f, top * 0.8f + head_r * 0.25f, std::sin(a) * head_r * 0.62f})), 0,
                  head_r * 0.5f, head_r * 0.14f, 0, kSecondary, 1, 6);
      }
      break;
    case Crest::Wings:
      for (float side : {-1.0f, 1.0f})
        b.box(root.then(RotZ(side * 25, {side * W * 1.5f, body_top - H * 0.05f, W * 0.7f})), {W * 1.3f, H * 0.12f, 0.003f}, kWhite);
      b.frustum(head.then(At({0, top * 0.55f, 0})), 0, head_r * 0.9f, head_r * 0.8f, 0, kAccent, 1, 12);
      break;
  }
  return m;
}

Canvas PaletteTexture(const Design& d) {
  constexpr int kSize = 128;
  // One row of cells, one a swatch.
  Canvas c(kSize, kSize / kCells, {1, 1, 1, 1});
  const Rgba colours[kCells] = {Hex(d.primary), Shade(Hex(d.primary), 0.7f), Hex(d.secondary), Hex(d.accent),
                                Hex(d.skin),    Hex(0x1a1a24),               Hex(0xf8f8f8),     Hex(0x3a2a22)};
  const float cell = static_cast<float>(kSize) / kCells;
  static_assert(kShoe < kCells);
  for (int i = 0; i < kCells; ++i) {
    const float x0 = static_cast<float>(i) * cell;
    // Lighter at the top of each part, darker at its foot.
    c.draw(RoundedRect(x0, 0, x0 + cell, cell, 0), Vertical(Shade(colours[i], 1.12f), Shade(colours[i], 0.85f), 0, cell), x0, 0,
           x0 + cell, cell);
  }
  return c;
}

std::string ObjText(const Model& m, const std::string& name, const std::string& mtl_file, const std::string& material) {
  std::string out = "# " + name + ", made by the project's art generator\nmtllib " + mtl_file + "\no " + name + "\n";
  char line[160];
  for (const auto& v : m.vertices) {
    std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
    out += line;
  }
  for (const auto& v : m.vertices) {
    std::snprintf(line, sizeof line, "vt %.5f %.5f\n", static_cast<double>(v.u), static_cast<double>(v.v));
    out += line;
  }
  for (const auto& v : m.vertices) {
    std::snprintf(line, sizeof line, "vn %.4f %.4f %.4f\n", static_cast<double>(v.nx), static_cast<double>(v.ny), static_cast<double>(v.nz));
    out += line;
  }
  out += "usemtl " + material + "\n";
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const unsigned a = m.indices[i] + 1, b = m.indices[i + 1] + 1, c = m.indices[i + 2] + 1;
    std::snprintf(line, sizeof line, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
    out += line;
  }
  return out;
}

std::string MtlText(const std::string& material, const std::string& texture_file) {
  return "# made by the project's art generator\nnewmtl " + material + "\nmap_Kd " + texture_file + "\n";
}

}  // namespace tazo::art
