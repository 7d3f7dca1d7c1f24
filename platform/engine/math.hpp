#pragma once
// Small value types for positions, rotations (Euler degrees) and poses.
#include <array>
#include <cmath>

namespace engine {

struct Vec2 {
  float x = 0, y = 0;
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend bool operator==(Vec2, Vec2) = default;
  float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
  friend bool operator==(Vec3, Vec3) = default;
  float dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
  float length() const { return std::sqrt(dot(*this)); }
  Vec3 normalized() const {
    float l = length();
    return l > 0 ? Vec3{x / l, y / l, z / l} : Vec3{};
  }
};

// Column-major 4x4 matrix, as poses arrive from trackers: m[col * 4 + row].
struct Mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& at(int row, int col) { return m[static_cast<std::size_t>(col * 4 + row)]; }
  float at(int row, int col) const { return m[static_cast<std::size_t>(col * 4 + row)]; }
  static Mat4 identity() { return {}; }
  static Mat4 translation(Vec3 t);
  // Rotation from Euler degrees applied Z, then X, then Y (the scene editor's convention).
  static Mat4 rotation(Vec3 euler_degrees);
  static Mat4 scale(Vec3 s);
  static Mat4 trs(Vec3 t, Vec3 euler_degrees, Vec3 s);
  friend Mat4 operator*(const Mat4& a, const Mat4& b);
  Vec3 transform_point(Vec3 p) const;
  Vec3 transform_direction(Vec3 d) const;
  Vec3 position() const { return {at(0, 3), at(1, 3), at(2, 3)}; }
  // Euler degrees of the rotation part (scale removed), in the convention of rotation().
  Vec3 euler_degrees() const;
  Vec3 lossy_scale() const;
  Mat4 inverse_rigid() const;  // inverse of a rotation + translation (+ uniform scale)
};

}  // namespace engine
