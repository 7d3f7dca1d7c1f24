/*
 * Builds 4x4 poses and takes them apart again. Vectors are columns: translation sits in column 3,
 * and in a product the right-hand factor acts first. rotation() and euler_degrees() must agree on
 * axis order and signs, so change them together. lossy_scale() supplies the column lengths that
 * euler_degrees() and inverse_rigid() divide out.
 */
#include "platform/engine/math.hpp"

namespace engine {
namespace {
constexpr float kDeg = 3.14159265358979323846f / 180.0f;
}

Mat4 Mat4::translation(Vec3 t) {
  Mat4 r;
  r.at(0, 3) = t.x;
  r.at(1, 3) = t.y;
  r.at(2, 3) = t.z;
  return r;
}

Mat4 Mat4::scale(Vec3 s) {
  Mat4 r;
  r.at(0, 0) = s.x;
  r.at(1, 1) = s.y;
  r.at(2, 2) = s.z;
  return r;
}

Mat4 Mat4::rotation(Vec3 e) {
  const float x = e.x * kDeg, y = e.y * kDeg, z = e.z * kDeg;
  Mat4 rx, ry, rz;
  rx.at(1, 1) = std::cos(x);
  rx.at(1, 2) = -std::sin(x);
  rx.at(2, 1) = std::sin(x);
  rx.at(2, 2) = std::cos(x);
  ry.at(0, 0) = std::cos(y);
  ry.at(0, 2) = std::sin(y);
  ry.at(2, 0) = -std::sin(y);
  ry.at(2, 2) = std::cos(y);
  rz.at(0, 0) = std::cos(z);
  rz.at(0, 1) = -std::sin(z);
  rz.at(1, 0) = std::sin(z);
  rz.at(1, 1) = std::cos(z);
  return ry * rx * rz;
}

// Scale acts first and translation last: with t = (1,0,0), no rotation and s = 2, the point
// (1,0,0) goes to (2,0,0) and then (3,0,0).
Mat4 Mat4::trs(Vec3 t, Vec3 e, Vec3 s) { return translation(t) * rotation(e) * scale(s); }

Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += a.at(row, k) * b.at(k, col);
      r.at(row, col) = v;
    }
  return r;
}

Vec3 Mat4::transform_point(Vec3 p) const {
  return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
          at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
          at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
}

Vec3 Mat4::transform_direction(Vec3 d) const {
  return {at(0, 0) * d.x + at(0, 1) * d.y + at(0, 2) * d.z, at(1, 0) * d.x + at(1, 1) * d.y + at(1, 2) * d.z,
          at(2, 0) * d.x + at(2, 1) * d.y + at(2, 2) * d.z};
}

// Takes the length of each basis column, so the sign is lost: a scale of -2 reads as 2.
Vec3 Mat4::lossy_scale() const {
  return {Vec3{at(0, 0), at(1, 0), at(2, 0)}.length(), Vec3{at(0, 1), at(1, 1), at(2, 1)}.length(),
          Vec3{at(0, 2), at(1, 2), at(2, 2)}.length()};
}

Vec3 Mat4::euler_degrees() const {
  Vec3 s = lossy_scale();
  auto r = [&](int row, int col) {
    float sc = col == 0 ? s.x : col == 1 ? s.y : s.z;
    return sc > 0 ? at(row, col) / sc : 0.0f;
  };
  // R = Ry * Rx * Rz: r(1,2) = -sin(x).
  float sx = -r(1, 2);
  // Rounding can push the sine slightly past 1, where asin would give NaN.
  sx = sx > 1 ? 1 : sx < -1 ? -1 : sx;
  float x = std::asin(sx), y, z;
  if (std::fabs(sx) < 0.99999f) {
    y = std::atan2(r(0, 2), r(2, 2));
    z = std::atan2(r(1, 0), r(1, 1));
  } else {
    // With x at 90 or -90 degrees, Y and Z turn about the same axis and cannot be told apart. Z is
    // set to 0 and Y takes the whole turn: (90, 30, 10) reads back as (90, 20, 0).
    y = std::atan2(-r(2, 0), r(0, 0));
    z = 0;
  }
  auto wrap = [](float d) { return d < 0 ? d + 360.0f : d; };
  return {wrap(x / kDeg), wrap(y / kDeg), wrap(z / kDeg)};
}

Mat4 Mat4::inverse_rigid() const {
  Vec3 s = lossy_scale();
  // The transpose of a rotation scaled by s still carries s, while the inverse needs 1/s, hence
  // the division by s squared. For s = 2, k is 0.25. Only the x scale is read, so the scale must
  // be uniform.
  float k = s.x > 0 ? 1.0f / (s.x * s.x) : 0.0f;
  Mat4 r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r.at(row, col) = at(col, row) * k;
  Vec3 t = position();
  // Uses the 3x3 block filled above, so it has to run after it.
  for (int row = 0; row < 3; ++row)
    r.at(row, 3) = -(r.at(row, 0) * t.x + r.at(row, 1) * t.y + r.at(row, 2) * t.z);
  return r;
}

}  // namespace engine
