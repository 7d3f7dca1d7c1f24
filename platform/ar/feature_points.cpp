#include "platform/ar/feature_points.hpp"

#include "platform/ar/tracker.hpp"
#include "platform/engine/physics.hpp"

namespace ar {

void FeaturePointRenderer::update() {
  // The state of this frame, made by whoever asked for it first; asking again costs nothing.
  auto state = TrackerManager::instance().update_tracking_state();
  if (!state || state->frame() == frame_) return;
  frame_ = state->frame();
  engine::Mat4 to_world;
  if (auto* cam = engine::Camera::main()) to_world = cam->transform().world_matrix();
  vertices_.clear();
  vertices_.reserve(state->feature_points().size());
  for (const auto& p : state->feature_points()) vertices_.push_back(to_world.transform_point(p));
}

}  // namespace ar
