/*
 * Checks two scene components against a live engine: FadeToZero, which fades an overlay each time
 * its panel is switched on, and KeyAnimManager, which starts a routine by its name. The fade tests
 * share a fixture whose panel starts inactive, so each test sets the overlay's alpha first and
 * then activates the panel to begin.
 */
#include "ui/loading/scene_loading.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"

#include <gtest/gtest.h>

namespace tazo {
namespace {

class FadeToZeroTest : public ::testing::Test {
 protected:
  FadeToZeroTest() {
    engine::set_console_log(false);
    auto* overlay_go = engine::GameObject::create("Overlay");
    overlay_ = overlay_go->add_component<engine::Image>();
    panel_ = engine::GameObject::create("Panel");
    panel_->set_active(false);
    // The guard lasts to the end of the constructor, so it covers both adding the component and
    // setting transisi.
    engine::Engine::DeferAwake d;
    panel_->add_component<FadeToZero>()->transisi = overlay_;
  }
  // Declared first, so it is destroyed after the two refs below.
  engine::Engine engine_;
  engine::Ref<engine::Image> overlay_;
  engine::Ref<engine::GameObject> panel_;
};

TEST_F(FadeToZeroTest, EverySwitchOnFadesTheOverlayOutInHalfASecond) {
  // The second round shows that the fade restarts on reactivation, not just the first time.
  for (int round = 0; round < 2; ++round) {
    overlay_->set_alpha(1);
    panel_->set_active(true);
    engine_.step_seconds(0.25);
    EXPECT_GT(overlay_->alpha(), 0.0f);
    EXPECT_LT(overlay_->alpha(), 1.0f);
    // 0.25 + 0.3 = 0.55 s, just past the half second.
    engine_.step_seconds(0.3);
    EXPECT_FLOAT_EQ(overlay_->alpha(), 0.0f);
    panel_->set_active(false);
  }
}

TEST_F(FadeToZeroTest, TransparentOverlayStaysTransparent) {
  overlay_->set_alpha(0);
  panel_->set_active(true);
  // Checked after every step, so even a one-frame flash would fail.
  for (int i = 0; i < 40; ++i) {
    engine_.step();
    ASSERT_FLOAT_EQ(overlay_->alpha(), 0.0f);
  }
}

TEST(KeyAnimManagerTest, InvokerPlaysTheNamedRoutineAtOnce) {
  engine::set_console_log(false);
  engine::Engine e;
  engine::LogCapture log;
  auto* go = engine::GameObject::create("Character");
  auto* vfx = engine::GameObject::create("Landing", go)->add_component<engine::ParticleSystem>();
  auto* keys = go->add_component<KeyAnimManager>();
  keys->VFXLanding = vfx;
  // No engine step follows, so the effect must start inside the call itself.
  keys->invoker("playVFXLanding");
  EXPECT_TRUE(vfx->is_playing());
  EXPECT_EQ(vfx->play_count(), 1);
  keys->invoker("noSuchRoutine");
  EXPECT_EQ(vfx->play_count(), 1);
  EXPECT_FALSE(log.lines().empty()) << "an unknown routine is a warning line, not silence";
}

}  // namespace
}  // namespace tazo
