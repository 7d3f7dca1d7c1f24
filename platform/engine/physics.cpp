/*
 * Converts between screen pixels and world space, and finds the nearest collider along a ray.
 * screen_projection() is the common base: screen_point_to_ray() undoes it and
 * world_to_screen_point() applies it, while picture_rect() uses the same fill scale so that
 * picture and view line up. raycast() visits the engine's components and lets each collider
 * compute its own distance. The animator and particle calls at the end just record state and count
 * plays.
 */
#include "platform/engine/physics.hpp"

#include "platform/engine/log.hpp"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {
constexpr float kDeg = 3.14159265358979323846f / 180.0f;
}

// Returns null when no active, enabled camera has the tag, so callers must check.
Camera* Camera::main() {
  Camera* found = nullptr;
  Engine::current().find_component([&](Component* c) {
    auto* cam = dynamic_cast<Camera*>(c);
    if (cam && cam->active_and_enabled() && cam->game_object().tag() == "MainCamera") found = cam;
    return found != nullptr;
  });
  return found;
}

namespace {
// The scale that makes a picture of w x h fill a screen of sw x sh.
float fill_scale(float sw, float sh, const CameraIntrinsics& k) {
  // The larger ratio covers the screen and crops the other axis. A 640x480 picture on a 1080x1920
  // screen gives max(1.6875, 4) = 4, so it is drawn 2560 wide.
  return std::max(sw / static_cast<float>(k.width), sh / static_cast<float>(k.height));
}
// Also guards the divisions by picture size and focal length; anything unusable falls back to the
// field of view.
bool usable(const std::optional<CameraIntrinsics>& k) {
  return k && k->width > 0 && k->height > 0 && k->fx > 0 && k->fy > 0;
}
}  // namespace

ScreenProjection Camera::screen_projection() const {
  auto& e = Engine::current();
  const float w = static_cast<float>(e.screen_width()), h = static_cast<float>(e.screen_height());
  if (usable(intrinsics)) {
    const CameraIntrinsics& k = *intrinsics;
    const float s = fill_scale(w, h, k);
    // Picture rows run down and screen y runs up, hence the minus sign here.
    return {s * k.fx, s * k.fy, w / 2 + s * (k.cx - static_cast<float>(k.width) / 2),
            h / 2 - s * (k.cy - static_cast<float>(k.height) / 2)};
  }
  // Half the height over the tangent of the half angle: 1000 pixels at 90 degrees gives 500.
  const float f = h / 2 / std::tan(vertical_fov_degrees * kDeg / 2);
  return {f, f, w / 2, h / 2};
}

std::array<float, 4> Camera::picture_rect() const {
  auto& e = Engine::current();
  const float w = static_cast<float>(e.screen_width()), h = static_cast<float>(e.screen_height());
  if (!usable(intrinsics)) return {0, 0, w, h};
  const float s = fill_scale(w, h, *intrinsics);
  const float pw = s * static_cast<float>(intrinsics->width), ph = s * static_cast<float>(intrinsics->height);
  // Left or bottom is negative on a cropped axis: (1080 - 2560) / 2 = -740.
  return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

Ray Camera::screen_point_to_ray(Vec2 p) const {
  const ScreenProjection k = screen_projection();
  const float x = (p.x - k.offset_x) / k.scale_x, y = (p.y - k.offset_y) / k.scale_y;
  Mat4 m = transform().world_matrix();
  // Normalised because the camera's scale changes the length, and the colliders' distances count
  // on a unit direction.
  return {m.position(), m.transform_direction(Vec3{x, y, 1}).normalized()};
}

std::optional<Vec2> Camera::world_to_screen_point(Vec3 world) const {
  Mat4 inv = transform().world_matrix().inverse_rigid();
  Vec3 c = inv.transform_point(world);
  // Points in the camera's own plane are refused too, which avoids dividing by zero.
  if (c.z <= 0) return std::nullopt;
  const ScreenProjection k = screen_projection();
  return Vec2{k.offset_x + k.scale_x * c.x / c.z, k.offset_y + k.scale_y * c.y / c.z};
}

std::optional<float> BoxCollider::intersect(const Ray& ray) const {
  Mat4 m = transform().world_matrix();
  Vec3 s = m.lossy_scale();
  Vec3 c = m.transform_point(center);
  // Rotation moves the centre but does not turn the box, which stays aligned with the world axes.
  Vec3 half{size.x * s.x / 2, size.y * s.y / 2, size.z * s.z / 2};
  // Starting at 0 makes a ray from inside the box hit at distance 0 and rejects boxes behind the
  // origin.
  float tmin = 0, tmax = 1e30f;
  const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
  const float lo[3] = {c.x - half.x, c.y - half.y, c.z - half.z};
  const float hi[3] = {c.x + half.x, c.y + half.y, c.z + half.z};
  for (int i = 0; i < 3; ++i) {
    // A ray parallel to this pair of faces is either between them all along or misses; dividing
    // would blow up.
    if (std::fabs(d[i]) < 1e-12f) {
      if (o[i] < lo[i] || o[i] > hi[i]) return std::nullopt;
      continue;
    }
    float t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
    if (tmin > tmax) return std::nullopt;
  }
  return tmin;
}

std::optional<float> SphereCollider::intersect(const Ray& ray) const {
  Mat4 m = transform().world_matrix();
  Vec3 s = m.lossy_scale();
  // The largest axis scale keeps the shape a sphere under uneven scaling.
  float r = radius * std::max({s.x, s.y, s.z});
  Vec3 oc = ray.origin - m.transform_point(center);
  float b = oc.dot(ray.direction);
  float c = oc.dot(oc) - r * r;
  float disc = b * b - c;
  if (disc < 0) return std::nullopt;
  float t = -b - std::sqrt(disc);
  // A negative near root means the origin is inside or past the sphere; from inside, the exit
  // point counts as the hit.
  if (t < 0) t = -b + std::sqrt(disc);
  if (t < 0) return std::nullopt;
  return t;
}

namespace physics {
std::optional<RaycastHit> raycast(const Ray& ray, float max_distance) {
  std::optional<RaycastHit> best;
  Engine::current().find_component([&](Component* comp) {
    auto* col = dynamic_cast<Collider*>(comp);
    if (!col || !col->active_and_enabled()) return false;
    auto t = col->intersect(ray);
    if (!t || *t > max_distance) return false;
    if (!best || *t < best->distance) {
      RaycastHit h;
      h.collider = col;
      h.rigidbody = col->attached_rigidbody();
      h.distance = *t;
      h.point = ray.origin + ray.direction * *t;
      best = h;
    }
    // Returns false even after a hit, so the walk goes on to look for a nearer one.
    return false;
  });
  return best;
}
}  // namespace physics

void Animator::play(const std::string& state) {
  // An empty state list accepts any name.
  if (!states.empty() && std::find(states.begin(), states.end(), state) == states.end()) {
    log_warning("Animator.Play: State could not be found: " + state, this);
    return;
  }
  current_ = state;
  ++plays_;
}

void ParticleSystem::play() {
  playing_ = true;
  ++plays_;
}

}  // namespace engine
