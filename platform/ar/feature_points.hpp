#pragma once
// The feature-point display: each frame, a point mesh of the feature points that the tracker
// reported in its latest state, placed in front of the scene's main camera.
#include "platform/engine/game_object.hpp"

#include <cstdint>
#include <vector>

namespace ar {

class FeaturePointRenderer : public engine::Component {
 public:
  // The mesh's vertices: the latest state's points in world space.
  const std::vector<engine::Vec3>& vertices() const { return vertices_; }
  std::uint64_t built_from_frame() const { return frame_; }

 protected:
  void update() override;

 private:
  std::vector<engine::Vec3> vertices_;
  std::uint64_t frame_ = 0;
};

}  // namespace ar
