// Where UI elements lie on the screen and whether they can be seen: what the renderer draws
// and what the player's screen text reports.
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/material.hpp"
#include "platform/render/ui_layout.hpp"
#include "tests/platform/render/scene_kit.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds small scenes in a real engine, lays them out with LayoutUi and checks the entry found for
// an object by name. The Visibility cases share one canvas and differ in what their build function
// puts around the target, so each pins one reason for being hidden or seen. The Layout tests check
// the numbers behind such answers: bounds, drawing order and the alpha handed down from parent to
// child. A scene is registered first and started next; the objects are looked up after that.
// Console logging is switched off here, while globals are initialised and before the tests run.
[[maybe_unused]] const bool kQuiet = (engine::set_console_log(false), true);

using engine::GameObject;
using engine::Vec2;
using render::Hidden;
using scene_kit::Plain;
using scene_kit::Rect;

// The scene: a full-screen canvas; `build` adds what the case needs around the element
// called "Target".
struct VisibilityCase {
  // Becomes the last part of the test's name, so gtest needs it unique and made of letters, digits
  // or underscores.
  const char* name;
  // Must create an object called "Target" under the canvas, because the test looks it up by that
  // name once the scene has started.
  std::function<void(GameObject* canvas)> build;
  Hidden expected;
};

class Visibility : public ::testing::TestWithParam<VisibilityCase> {};

// GetParam is static, which is why the scene's lambda can call it without capturing anything. A
// hidden target still needs an entry in the layout: the null check stops a case in which it has
// none.
TEST_P(Visibility, OfTheTarget) {
  engine::Engine e;
  e.register_scene("T", [] {
    auto* canvas = Rect("Canvas", nullptr, {0, 0}, {1080, 1920});
    GetParam().build(canvas);
  });
  e.start("T");
  const auto layout = render::LayoutUi();
  const auto* target = layout.find(engine::find_game_object("Target"));
  ASSERT_NE(target, nullptr);
  // Compared as text, so a failure prints both reasons by name.
  EXPECT_EQ(render::to_string(target->hidden), render::to_string(GetParam().expected));
}

auto Target(GameObject* parent, Vec2 at = {0, 0}) { return Plain("Target", parent, at, {200, 200}, {1, 0, 0, 1}); }
// As it takes no touches, the overlay can hide the target only by being painted over it. The
// defaults are opaque black at full canvas size.
void Overlay(GameObject* canvas, engine::Color c = {0, 0, 0, 1}, Vec2 size = {1080, 1920}) {
  Plain("Overlay", canvas, {0, 0}, size, c)->raycast_target = false;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Visibility,
    ::testing::Values(
        VisibilityCase{"Plain", [](GameObject* c) { Target(c); }, Hidden::No},
        VisibilityCase{"OwnAlphaZero", [](GameObject* c) { Target(c)->set_alpha(0); }, Hidden::Transparent},
        VisibilityCase{"ParentAlphaZero",
                       [](GameObject* c) {
                         // The target's own colour is opaque red, so the panel's zero alpha is
                         // what must hide it.
                         auto* panel = Plain("Panel", c, {0, 0}, {800, 800});
                         panel->set_alpha(0);
                         Target(&panel->game_object());
                       },
                       Hidden::Transparent},
        VisibilityCase{"TextAlphaZero",
                       [](GameObject* c) {
                         auto* text = Rect("Target", c, {0, 0}, {200, 80})->add_component<engine::Text>();
                         // There are letters to draw, so the zero alpha hides the element and not
                         // an empty text.
                         text->text = "hello";
                         text->color.a = 0;
                       },
                       Hidden::Transparent},
        VisibilityCase{"UnderALaterOpaqueOverlay",
                       [](GameObject* c) {
                         Target(c);
                         Overlay(c);
                       },
                       Hidden::Covered},
        VisibilityCase{"ChildOfACoveredPanel",
                       [](GameObject* c) {
                         // The overlay is a sibling of the panel, not of the target: covering has
                         // to follow the drawing order across the whole tree.
                         Target(&Plain("Panel", c, {0, 0}, {800, 800})->game_object());
                         Overlay(c);
                       },
                       Hidden::Covered},
        VisibilityCase{"OverlayDrawnBefore",
                       [](GameObject* c) {
                         // The same two elements as in the covered case, made in the other order:
                         // the later sibling is drawn on top, so the target stays visible.
                         Overlay(c);
                         Target(c);
                       },
                       Hidden::No},
        VisibilityCase{"OverlayFadingIn",
                       [](GameObject* c) {
                         Target(c);
                         // An alpha of 0.98 still counts as see-through, near as it is to opaque.
                         Overlay(c, {0, 0, 0, 0.98f});
                       },
                       Hidden::No},
        VisibilityCase{"OverlayWithASprite",  // its picture may have holes
                       [](GameObject* c) {
                         Target(c);
                         Overlay(c);
                         auto s = std::make_shared<engine::Sprite>();
                         s->name = "Frame";
                         engine::find_game_object("Overlay")->get_component<engine::Image>()->sprite = s;
                       },
                       Hidden::No},
        VisibilityCase{"OverlayCoversOnlyPart",
                       [](GameObject* c) {
                         // Measured from the canvas centre, the target spans x -50 to 150 and the
                         // overlay -100 to 100, so a strip 50 wide stays uncovered.
                         Target(c, {50, 0});
                         Overlay(c, {0, 0, 0, 1}, {200, 1920});
                       },
                       Hidden::No},
        VisibilityCase{"OverlaySwitchedOff",
                       [](GameObject* c) {
                         Target(c);
                         Overlay(c);
                         engine::find_game_object("Overlay")->set_active(false);
                       },
                       Hidden::No},
        VisibilityCase{"BelowItsScrollView",
                       [](GameObject* c) {
                         auto* view = Rect("View", c, {0, 0}, {1080, 600});
                         auto* content = Rect("Content", view, {0, 0}, {1080, 3000});
                         view->add_component<engine::ScrollRect>()->content = content;
                         // The target spans y -900 to -700 from the centre, still on the 1920-high
                         // screen but below the view's edge at -300. Only clipping by the scroll
                         // view can make it Outside.
                         Target(content, {0, -800});
                       },
                       Hidden::Outside},
        VisibilityCase{"InsideItsScrollView",
                       [](GameObject* c) {
                         auto* view = Rect("View", c, {0, 0}, {1080, 600});
                         auto* content = Rect("Content", view, {0, 0}, {1080, 3000});
                         view->add_component<engine::ScrollRect>()->content = content;
                         Target(content, {0, -250});  // half of it still in the view
                       },
                       Hidden::No},
        VisibilityCase{"OffTheScreen", [](GameObject* c) { Target(c, {700, 0}); }, Hidden::Outside},
        VisibilityCase{"ScaledToNothing",
                       [](GameObject* c) { Target(c)->transform().local_scale = {0, 0, 0}; },
                       Hidden::Outside}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Layout, RectanglesFollowPositionScaleAndRotationOfTheParents) {
  engine::Engine e;
  e.register_scene("T", [] {
    auto* canvas = Rect("Canvas", nullptr, {0, 0}, {1080, 1920});
    auto* panel = Rect("Panel", canvas, {100, 50}, {400, 400});
    // The scale doubles the child's size as well as its offset: 50 x 20 becomes 100 x 40, so its
    // bounds are 610 to 710 across and 990 to 1030 up.
    panel->transform().local_scale = {2, 2, 1};
    Plain("Child", panel, {10, 0}, {50, 20});
    auto* turned = Plain("Turned", canvas, {0, -500}, {100, 20});
    turned->transform().local_euler = {0, 0, 90};
    auto* tilted = Plain("Tilted", canvas, {0, 500}, {100, 100});
    tilted->transform().local_euler = {0, 0, 45};
  });
  e.start("T");
  const auto layout = render::LayoutUi();
  const auto* child = layout.find(engine::find_game_object("Child"));
  ASSERT_NE(child, nullptr);
  // The screen's centre (540, 960), the panel 100 right and 50 up, the child 10 * 2 further.
  EXPECT_EQ(child->bounds, (render::ScreenRect{540 + 100 + 20 - 50, 960 + 50 - 20, 540 + 100 + 20 + 50, 960 + 50 + 20}));
  const auto* turned = layout.find(engine::find_game_object("Turned"));
  // A quarter turn swaps the sides, 100 x 20 becoming 20 x 100, and the box still counts as axis
  // aligned. The tolerance takes up the rounding of sine and cosine.
  EXPECT_NEAR(turned->bounds.width(), 20, 1e-3);
  EXPECT_NEAR(turned->bounds.height(), 100, 1e-3);
  EXPECT_TRUE(turned->axis_aligned);
  const auto* tilted = layout.find(engine::find_game_object("Tilted"));
  // Bounds are the upright box around the turned square, so its width is the diagonal, about
  // 141.4.
  EXPECT_NEAR(tilted->bounds.width(), 100 * std::sqrt(2.0f), 1e-2);
  EXPECT_FALSE(tilted->axis_aligned);
  // Drawing order: parents before children, siblings in order.
  std::vector<std::string> order;
  // The walk is depth first: Child comes before Turned although it lies deeper. The canvas has an
  // entry too, without a graphic of its own.
  for (const auto& el : layout.elements) order.push_back(el.object->name());
  EXPECT_EQ(order, (std::vector<std::string>{"Canvas", "Panel", "Child", "Turned", "Tilted"}));
}

TEST(Layout, AlphaMultipliesDownTheParentChain) {
  engine::Engine e;
  e.register_scene("T", [] {
    auto* canvas = Rect("Canvas", nullptr, {0, 0}, {1080, 1920});
    auto* a = Plain("A", canvas, {0, 0}, {500, 500}, {1, 1, 1, 0.5f});
    auto* b = Rect("B", &a->game_object(), {0, 0}, {400, 400});  // no graphic: passes it on
    Plain("C", b, {0, 0}, {300, 300}, {1, 1, 1, 0.5f});
  });
  e.start("T");
  const auto layout = render::LayoutUi();
  // B draws nothing but reports A's 0.5. C puts its own 0.5 on top of that: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(layout.find(engine::find_game_object("B"))->alpha, 0.5f);
  EXPECT_FLOAT_EQ(layout.find(engine::find_game_object("C"))->alpha, 0.25f);
}

}  // namespace
