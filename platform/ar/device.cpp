/*
 * Names the wearable display types and builds the pair of eye cameras as children of a given
 * transform.
 */
#include "platform/ar/device.hpp"

#include "platform/engine/physics.hpp"

namespace ar {

std::string_view to_string(WearableDisplayType type) {
  switch (type) {
    case WearableDisplayType::None: return "None";
    case WearableDisplayType::OpticalSeeThrough: return "OpticalSeeThrough";
  }
  return "Unknown";
}

void Wearable::create_eye_cameras(engine::Transform& parent) {
  // The eyes sit a typical interpupillary distance apart.
  constexpr float kHalfIpd = 0.032f;
  // Offsets are local to the parent: the left eye sits at x = -0.032 and the right at 0.032, 0.064
  // apart.
  for (auto [name, x] : {std::pair{"EyeLeft", -kHalfIpd}, std::pair{"EyeRight", kHalfIpd}}) {
    auto* eye = engine::GameObject::create(name, &parent.game_object());
    eye->transform().local_position = {x, 0, 0};
    eye->add_component<engine::Camera>();
    eyes_.emplace_back(eye);
  }
}

}  // namespace ar
