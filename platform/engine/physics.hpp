#pragma once
// Cameras, renderers, colliders and ray casts, animators and particle effects.
//
// The camera is a pinhole at its transform's position looking along its local +z, with a
// vertical field of view; colliders are boxes or spheres aligned with the world axes, sized
// by their object's world scale. That is enough to touch a character standing on a medallion.
#include "platform/engine/engine.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
};

// A pinhole camera in the pixels of its picture (rows downwards, y of the scene up), as an AR
// camera reports it.
struct CameraIntrinsics {
  float fx = 0, fy = 0, cx = 0, cy = 0;
  int width = 0, height = 0;  // the picture's size
};

// Camera space to screen pixels (origin bottom-left): screen = offset + scale * (x / z, y / z).
struct ScreenProjection {
  float scale_x = 1, scale_y = 1, offset_x = 0, offset_y = 0;
};

class Camera : public Component {
 public:
  float vertical_fov_degrees = 60;
  // Set while an AR camera picture is shown: the picture fills the screen (centred, cropped to
  // the screen's aspect) and the view follows the picture's camera instead of the field of view.
  std::optional<CameraIntrinsics> intrinsics;
  ScreenProjection screen_projection() const;
  // Where the camera picture lies on the screen (left, bottom, width, height in pixels); the
  // whole screen without intrinsics.
  std::array<float, 4> picture_rect() const;
  // The enabled camera on an object tagged "MainCamera".
  static Camera* main();
  Ray screen_point_to_ray(Vec2 screen_point) const;
  // Screen pixels of a world point in front of the camera; nullopt behind it.
  std::optional<Vec2> world_to_screen_point(Vec3 world) const;
};

// What draws an object; switched on and off by the AR layer as pictures are tracked.
class Renderer : public Component {};

class Rigidbody : public Component {
 public:
  bool is_kinematic = true;
};

class Collider : public Component {
 public:
  // Distance along the ray to the first hit, if any.
  virtual std::optional<float> intersect(const Ray& ray) const = 0;
  // The rigid body this collider belongs to: on its object or an ancestor.
  Rigidbody* attached_rigidbody() const { return game_object().get_component_in_parent<Rigidbody>(); }
};

class BoxCollider : public Collider {
 public:
  Vec3 center;
  Vec3 size{1, 1, 1};
  std::optional<float> intersect(const Ray& ray) const override;
};

class SphereCollider : public Collider {
 public:
  Vec3 center;
  float radius = 0.5f;
  std::optional<float> intersect(const Ray& ray) const override;
};

struct RaycastHit {
  Collider* collider = nullptr;
  Rigidbody* rigidbody = nullptr;
  float distance = 0;
  Vec3 point;
  // The object that carries the rigid body if there is one, else the collider's object.
  GameObject* body() const {
    return rigidbody ? &rigidbody->game_object() : collider ? &collider->game_object() : nullptr;
  }
};

namespace physics {
// Nearest enabled collider on an active object hit by the ray within max_distance.
std::optional<RaycastHit> raycast(const Ray& ray, float max_distance = 1e30f);
}  // namespace physics

class Animator : public Component {
 public:
  std::vector<std::string> states;  // known state names
  // Plays the state from its start; an unknown state is a warning and changes nothing.
  void play(const std::string& state);
  const std::string& current_state() const { return current_; }
  int play_count() const { return plays_; }

 private:
  std::string current_;
  int plays_ = 0;
};

class ParticleSystem : public Component {
 public:
  void play();
  void stop() { playing_ = false; }
  bool is_playing() const { return playing_; }
  int play_count() const { return plays_; }

 private:
  bool playing_ = false;
  int plays_ = 0;
};

}  // namespace engine
