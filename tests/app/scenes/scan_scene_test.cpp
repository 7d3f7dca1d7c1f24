// The app's scan and space scenes as built from the content pack.
#include "app/scenes/scenes.hpp"
#include "platform/ar/trackable.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"
#include "scan/ar/image_tracker_sample.hpp"
#include "scan/ar/space_tracker_sample.hpp"

#include <gtest/gtest.h>

namespace {

// Both scenes are registered from the shipped pack, and each test starts the one it needs. The
// expected counts, names and tracker files come from that same pack, so a change of content needs
// no change here. The log capture belongs to the fixture and is in place before a scene starts, so
// messages from building it can be checked as well.
class AppScenes : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    cfg.pack = tazo::content::LoadContentPack(tazo::content::DefaultContentPackPath());
    tazo::app::RegisterScanScene(e, cfg);
    tazo::app::RegisterSpaceScene(e, cfg);
  }
  void TearDown() override { engine::set_console_log(true); }
  tazo::app::AppConfig cfg;
  engine::Engine e;
  engine::LogCapture log;
};

TEST_F(AppScenes, ScanSceneHoldsEveryMedallionInItsGroup) {
  e.start(tazo::app::kScanScene);
  std::size_t trackables = 0;
  for (int g = 0; g < tazo::content::kRarityGroups; ++g) {
    // Inactive objects are included because only group 0 is on. Without that the lookup would
    // return null for the others.
    auto* group = engine::find_game_object("MarkerGroup" + std::to_string(g), true);
    ASSERT_NE(group, nullptr) << g;
    EXPECT_EQ(group->active_self(), g == 0) << g;  // nothing stored: group 0 is switched on
    for (const auto& child : group->children()) {
      auto* t = child->get_component<ar::ImageTrackableBehaviour>();
      ASSERT_NE(t, nullptr);
      ++trackables;
      // The character is the trackable's first child, and the components checked below sit on it,
      // not on the trackable.
      auto* character = t->transform().child(0);
      ASSERT_NE(character, nullptr) << t->trackable_name;
      auto& c = character->game_object();
      EXPECT_EQ(c.tag(), "3D");
      EXPECT_NE(c.get_component<engine::BoxCollider>(), nullptr);
      EXPECT_NE(c.get_component<engine::Rigidbody>(), nullptr);
      EXPECT_NE(c.get_component<engine::Renderer>(), nullptr);
      auto* animator = c.get_component<engine::Animator>();
      ASSERT_NE(animator, nullptr);
      // Compared as a list, so the order of the two poses counts too.
      EXPECT_EQ(animator->states, (std::vector<std::string>{"Pose1", "Pose2"}));
    }
  }
  // The walk above proves the structure of what is there, and this count proves that nothing is
  // missing or extra. The loop below then ties each medallion to its own tracker file and group.
  EXPECT_EQ(trackables, cfg.pack.medallions.size());
  for (const auto& m : cfg.pack.medallions) {
    auto* go = engine::find_game_object(m.marker_name, true);
    ASSERT_NE(go, nullptr) << m.marker_name;
    auto* t = go->get_component<ar::ImageTrackableBehaviour>();
    EXPECT_EQ(t->tracker_data_file_name, m.tracker_data);
    EXPECT_EQ(t->storage_type, ar::StorageType::PackedAsset);
    EXPECT_EQ(go->parent()->name(), "MarkerGroup" + std::to_string(m.rarity_group));
  }
  EXPECT_FLOAT_EQ(engine::find_game_object("transisi")->get_component<engine::Image>()->alpha(), 1);
  // Looked up with inactive objects included, since it has to exist but be off. The guide and the
  // targeter below are found without that, so they must be on from the start.
  EXPECT_FALSE(engine::find_game_object("PopUpUnlocked", true)->active_self());
  EXPECT_NE(engine::find_game_object("guideScan"), nullptr);
  EXPECT_NE(engine::find_game_object("targeter"), nullptr);
  EXPECT_NE(engine::Camera::main(), nullptr);
  EXPECT_NE(engine::EventSystem::current(), nullptr);
  auto* back = engine::find_game_object("BackButton")->get_component<engine::Button>();
  EXPECT_EQ(back->listener_labels(), std::vector<std::string>{"ImageTrackerSample.backToMainMenu"});
  EXPECT_FALSE(log.contains_substring("Cannot find the camera background"));
}

TEST_F(AppScenes, SpaceSceneRunsWithoutAnyFlow) {
  e.start(tazo::app::kSpaceScene);
  // A few frames let the tracker start and add its trackable, which the log line below confirms.
  e.step(5);
  EXPECT_NE(engine::find_object_of_type<tazo::SpaceTrackerSample>(), nullptr);
  EXPECT_TRUE(log.contains("Trackable add: Space"));
  EXPECT_FALSE(log.contains_substring("Cannot find the camera background"));
}

}  // namespace
