/*
 * Turns the tracker's reports into what the scene shows, with one helper switching the renderers
 * and colliders on or off for both reports.
 */
#include "platform/ar/trackable.hpp"

#include "platform/engine/physics.hpp"

namespace ar {

void TrackableBehaviour::set_shown(bool shown) {
  for (auto* r : game_object().get_components_in_children<engine::Renderer>(true)) r->set_enabled(shown);
  for (auto* c : game_object().get_components_in_children<engine::Collider>(true)) c->set_enabled(shown);
}

void TrackableBehaviour::report_tracked(int id, const std::string& /*name*/, const engine::Mat4& pose) {
  transform().set_world_pose(pose);
  tracked_ = true;
  id_ = id;
  set_shown(true);
}

void TrackableBehaviour::report_not_tracked() {
  // The id and pose of the last sighting stay, so tracked_id() still answers after the picture is
  // lost.
  tracked_ = false;
  set_shown(false);
}

}  // namespace ar
