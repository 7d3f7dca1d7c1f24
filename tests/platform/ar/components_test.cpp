/*
 * Checks the AR components that act on the scene: placing and showing tracked content, drawing
 * feature points, single-instance behaviours and the eye cameras of a wearable. Tests either call
 * a component's methods directly or feed points to the live camera and step the engine, so an
 * Engine has to exist throughout. The last test covers the AR singletons, whose settings go back
 * to their defaults with a new engine.
 */
#include "platform/ar/camera.hpp"
#include "platform/ar/device.hpp"
#include "platform/ar/feature_points.hpp"
#include "platform/ar/singleton_behaviour.hpp"
#include "platform/ar/trackable.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/physics.hpp"
#include "platform/permissions/permissions.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace {

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  engine::Engine e;
};

TEST_F(ComponentsTest, TrackedReportPlacesAndShowsEverythingBelowSwitchedOffIncluded) {
  auto* root = engine::GameObject::create("marker");
  auto* t = root->add_component<ar::ImageTrackableBehaviour>();
  auto* character = engine::GameObject::create("character", root);
  auto* hidden = engine::GameObject::create("hidden", character);
  hidden->set_active(false);
  auto* r1 = character->add_component<engine::Renderer>();
  auto* c1 = character->add_component<engine::BoxCollider>();
  auto* r2 = hidden->add_component<engine::Renderer>();
  auto* c2 = hidden->add_component<engine::SphereCollider>();

  // Disabled first, so that the enabled flags checked after report_tracked come from that call and
  // not from the state the components started in.
  t->report_not_tracked();
  for (engine::Component* c : std::vector<engine::Component*>{r1, c1, r2, c2}) EXPECT_FALSE(c->enabled());
  t->report_tracked(7, "marker", engine::Mat4::trs({1, 2, 3}, {0, 45, 0}, {1, 1, 1}));
  for (engine::Component* c : std::vector<engine::Component*>{r1, c1, r2, c2}) EXPECT_TRUE(c->enabled());
  EXPECT_FALSE(hidden->active_self());  // shown parts of a switched-off object stay switched off
  EXPECT_EQ(root->transform().position(), (engine::Vec3{1, 2, 3}));
  EXPECT_NEAR(root->transform().local_euler.y, 45, 1e-3);
  EXPECT_TRUE(t->is_tracked());
  EXPECT_EQ(t->tracked_id(), 7);
}

// The class passes itself as the template argument; its name also becomes the name of the object
// made for it.
class OneOfAKind : public ar::SingletonBehaviour<OneOfAKind> {};

TEST_F(ComponentsTest, SingleInstanceIsFoundOrMade) {
  auto* made = OneOfAKind::instance();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->game_object().name(), "OneOfAKind");
  EXPECT_EQ(OneOfAKind::instance(), made);
  // A destroyed instance is forgotten, so the next call searches again and finds the placed one
  // instead of making another.
  engine::destroy(made->game_object());
  auto* placed = engine::GameObject::create("placed")->add_component<OneOfAKind>();
  EXPECT_EQ(OneOfAKind::instance(), placed);
}

TEST_F(ComponentsTest, FeaturePointsFollowTheLatestState) {
  permissions::Permissions::instance().request_now({permissions::kCamera});
  ASSERT_EQ(ar::CameraDevice::instance().start(), ar::ResultCode::Success);
  ar::TrackerManager::instance().start_tracker(ar::TrackerType::Space);
  auto* cam = engine::GameObject::create("cam");
  cam->set_tag("MainCamera");
  cam->add_component<engine::Camera>();
  cam->transform().local_position = {0, 1, 0};
  auto* fp = engine::GameObject::create("points")->add_component<ar::FeaturePointRenderer>();
  ar::CameraDevice::instance().live().set_feature_points({{0, 0, 1}, {1, 0, 2}});
  e.step();
  // The points are relative to the camera, which stands at (0, 1, 0): (1, 0, 2) becomes (1, 1, 2).
  EXPECT_EQ(fp->vertices(), (std::vector<engine::Vec3>{{0, 1, 1}, {1, 1, 2}}));
  ar::TrackerManager::instance().stop_tracker();
  // Emptied as well, so two vertices afterwards can only be the earlier mesh.
  ar::CameraDevice::instance().live().set_feature_points({});
  e.step();
  EXPECT_EQ(fp->vertices().size(), 2u);  // no state: the mesh stays as it was
}

TEST_F(ComponentsTest, WearableEyeCamerasGoUnderTheGivenTransform) {
  auto* head = engine::GameObject::create("head");
  ar::Wearable::instance().create_eye_cameras(head->transform());
  ASSERT_EQ(head->transform().child_count(), 2u);
  EXPECT_EQ(head->transform().child(0)->game_object().name(), "EyeLeft");
  EXPECT_NE(head->transform().child(1)->game_object().get_component<engine::Camera>(), nullptr);
}

// No fixture here, since the first engine has to be gone before the next is made. Both settings
// are moved off their defaults inside the block, so finding the defaults again shows the reset.
TEST(ArLayer, EachRunStartsWithAFreshLayer) {
  {
    engine::Engine first;
    ar::TrackerManager::instance().set_tracking_option(ar::TrackingOption::Multi);
    ar::Fusion::instance().set_supported(false);
  }
  engine::Engine next;
  EXPECT_EQ(ar::TrackerManager::instance().tracking_option(), ar::TrackingOption::Normal);
  EXPECT_TRUE(ar::Fusion::instance().is_supported());
}

}  // namespace
