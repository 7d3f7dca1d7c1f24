/*
 * Runs tweens on the engine's virtual clock and checks the values they write, when they finish and
 * what happens if their target goes away or another tween shares it. The last test concerns the UI
 * instead: which of two overlapping buttons receives a click. Durations are in seconds and turn
 * into frames at 60 per second, so each test steps an exact number.
 */
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"
#include "platform/engine/ui.hpp"

#include <gtest/gtest.h>

namespace {

using engine::Engine;
using engine::GameObject;

class TweenTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  Engine e;
};

TEST_F(TweenTest, FadeReachesItsEndValueAtItsDuration) {
  auto* img = GameObject::create("overlay")->add_component<engine::Image>();
  img->set_alpha(0);
  auto h = engine::tween::fade(*img, 1, 0.5f);
  e.step(29);  // 29/60 s: not there yet
  EXPECT_LT(img->alpha(), 1.0f);
  EXPECT_GT(img->alpha(), 0.9f);
  EXPECT_FALSE(h.done());
  e.step();  // 30/60 s = 0.5 s
  EXPECT_FLOAT_EQ(img->alpha(), 1.0f);
  EXPECT_TRUE(h.done());
  EXPECT_EQ(e.tween_count(), 0u);
}

TEST_F(TweenTest, EasingIsOutQuadratic) {
  auto* go = GameObject::create("x");
  engine::tween::move_x(go->transform(), 100, 1.0f);
  e.step(30);  // half way in time
  // Out-quadratic easing gives 1 - (1 - t)^2. At t = 0.5 that is 0.75, so x is 75 and not the 50
  // of a linear move.
  EXPECT_NEAR(go->transform().local_position.x, 75.0f, 1e-3);
}

TEST_F(TweenTest, LaterTweenOnTheSameTargetWritesLastAndBothRun) {
  auto* go = GameObject::create("x");
  auto first = engine::tween::move_x(go->transform(), 100, 1.0f);
  e.step(30);
  auto second = engine::tween::move_x(go->transform(), -80, 0.25f);
  e.step(15);  // second ends; first still runs and writes before it each frame
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(first.done());
  EXPECT_FLOAT_EQ(go->transform().local_position.x, -80.0f);
  e.step();  // now only the first writes
  // The first tween is at 46/60 of its time: 1 - (14/60)^2 is about 0.946, so x jumps from -80 to
  // about 94.6.
  EXPECT_GT(go->transform().local_position.x, 90.0f);
  e.step(20);
  EXPECT_FLOAT_EQ(go->transform().local_position.x, 100.0f);
}

TEST_F(TweenTest, RotationTravelsTheWholeAngle) {
  auto* go = GameObject::create("circle");
  // More than three full turns. The angle must not be reduced to a single turn or sent the shorter
  // way round.
  engine::tween::rotate(go->transform(), {0, 0, -1150}, 2.5f);
  e.step_seconds(2.5);
  EXPECT_FLOAT_EQ(go->transform().local_euler.z, -1150.0f);
}

TEST_F(TweenTest, TweenOfADestroyedTargetEndsQuietly) {
  auto* img = GameObject::create("x")->add_component<engine::Image>();
  auto h = engine::tween::fade(*img, 0, 1.0f);
  engine::destroy(&img->game_object());
  e.step(2);
  EXPECT_TRUE(h.done());
}

struct Waiter : engine::Component {
  bool after = false;
  engine::Task run(engine::Image* img) {
    co_await engine::tween::fill(*img, 0, 0.2f);
    after = true;
  }
};

TEST_F(TweenTest, TaskCanAwaitATween) {
  auto* go = GameObject::create("x");
  auto* img = go->add_component<engine::Image>();
  auto* w = go->add_component<Waiter>();
  w->start_task(w->run(img));
  // 0.2 s is 12 frames, so the fill has reached its end here. The awaiting task is given one more
  // frame to resume.
  e.step(12);
  EXPECT_FLOAT_EQ(img->fill_amount, 0.0f);
  e.step();
  EXPECT_TRUE(w->after);
}

TEST_F(TweenTest, EventSystemClicksTheTopmostButtonUnderThePoint) {
  GameObject::create("es")->add_component<engine::EventSystem>();
  int back = 0, front = 0;
  auto make = [&](const char* name, int& counter) {
    auto* go = GameObject::create(name);
    go->add_component<engine::RectTransform>()->size = {200, 100};
    go->add_component<engine::Image>();
    // The listener holds the counter by reference, so the counter must outlive the last click.
    go->add_component<engine::Button>()->add_listener([&counter] { ++counter; }, name);
    return go;
  };
  make("back", back);
  // Both buttons cover the same area, and the one created later lies on top.
  auto* f = make("front", front);
  engine::Vec2 centre{540, 960};
  ASSERT_NE(engine::EventSystem::current(), nullptr);
  EXPECT_EQ(engine::EventSystem::current()->raycast_all(centre).size(), 2u);
  EXPECT_TRUE(engine::EventSystem::current()->click_at(centre));
  EXPECT_EQ(front, 1);
  EXPECT_EQ(back, 0);
  // A disabled button on top still blocks the click: click_at reports false although an enabled
  // button lies behind it.
  f->get_component<engine::Button>()->interactable = false;
  EXPECT_FALSE(engine::EventSystem::current()->click_at(centre));
  EXPECT_EQ(front, 1);
  EXPECT_TRUE(engine::EventSystem::current()->raycast_all({0, 0}).empty());
}

}  // namespace
