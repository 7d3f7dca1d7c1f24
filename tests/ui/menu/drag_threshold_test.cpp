/*
 * Checks two behaviours of a component that sits beside an event system: it scales the drag
 * threshold with the screen density, and it switches off buttons that lie under extra fingers. The
 * base fixture owns an engine with a 420 dpi screen and builds the pair on one object, keeping the
 * event system in a member that the tests read. Threshold tests call the component directly or let
 * its creation trigger the update. Touch tests feed a list of fingers, step frames, then look at
 * the buttons and the component's list. The last group drives whole taps through the event system
 * in both component orders.
 */
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "ui/menu/adapting_event_system_drag_threshold.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <memory>

namespace tazo {
namespace {

using engine::GameObject;

class DragFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    engine::EngineOptions o;
    o.screen_dpi = 420;
    engine_ = std::make_unique<engine::Engine>(o);
  }
  // The engine is destroyed while console logging is still off, so messages from its teardown stay
  // out of the test output.
  void TearDown() override {
    engine_.reset();
    engine::set_console_log(true);
  }
  engine::Engine& e() { return *engine_; }

  // An event system and the component on one object, set up as a scene would.
  AdaptingEventSystemDragThreshold* MakeGuard(bool runOnAwake = true, GameObject* on = nullptr) {
    // Waking is held back until defer leaves scope at the return, so runOnAwake is already set and
    // both components are in place when the new component wakes. Without it, waking would happen
    // inside add_component, before the flag could be changed.
    engine::Engine::DeferAwake defer;
    auto* g = on ? on : GameObject::create("EventSystem");
    events = g->add_component<engine::EventSystem>();
    auto* guard = g->add_component<AdaptingEventSystemDragThreshold>();
    guard->runOnAwake = runOnAwake;
    guard->Reset();
    return guard;
  }

  std::unique_ptr<engine::Engine> engine_;
  engine::EventSystem* events = nullptr;
};

// ---- the threshold ----

struct DpiCase {
  const char* name;
  float dpi;
  int referenceDPI;
  float referencePixelDrag;
  int expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DpiCase. Failures then show the row's name instead of raw bytes.
void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.name; }

// Each expected value is referencePixelDrag * dpi / referenceDPI, rounded to the nearest integer
// with halves going to the even neighbour: 8 * 400 / 100 = 32, and 10 * 480 / 160 = 30. No row
// expects 10, the event system's default, so an update that did nothing would fail in every row.
const DpiCase kDpiCases[] = {
    {"Reference", 100, 100, 8, 8},
    {"FourTimes", 400, 100, 8, 32},
    {"RoundsUp", 160, 100, 8, 13},  // 12.8
    {"Unknown", 0, 100, 8, 0},
    {"HalfToEvenDown", 31.25f, 100, 8, 2},  // 2.5
    {"HalfToEvenUp", 43.75f, 100, 8, 4},    // 3.5
    // In 32-bit float these land on a half exactly; in double they would not.
    {"FloatHalfUp", std::nextafter(230.0f, 0.0f), 100, 5, 12},      // 11.5 in float, 11.4999992 in double
    {"FloatHalfDown", std::nextafter(330.0f, 400.0f), 100, 5, 16},  // 16.5 in float, 16.5000015 in double
    {"OtherReference", 480, 160, 10, 30},
};

class DpiTest : public DragFixture, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(DpiTest, ThresholdFollowsTheDensity) {
  const DpiCase& c = GetParam();
  // Turned off at waking, so the value checked below comes from the explicit call.
  auto* guard = MakeGuard(false);
  guard->referenceDPI = c.referenceDPI;
  guard->referencePixelDrag = c.referencePixelDrag;
  guard->UpdatePixelDrag(c.dpi);
  EXPECT_EQ(events->pixel_drag_threshold, c.expected);
}

// The test names are taken from the rows, so names must be unique within the table and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Densities, DpiTest, ::testing::ValuesIn(kDpiCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DragFixture, SetOnCreationFromTheScreenDensityUnlessTurnedOff) {
  MakeGuard(true);
  EXPECT_EQ(events->pixel_drag_threshold, 34);  // 8 * 4.2 = 33.6
  // MakeGuard overwrites events, so the check below reads the second object's event system and not
  // the one that holds 34.
  MakeGuard(false, GameObject::create("Other"));
  EXPECT_EQ(events->pixel_drag_threshold, 10);  // the event system's own default
}

TEST_F(DragFixture, MissingEventSystemWarnsAndChangesNothing) {
  engine::LogCapture log;
  // Nothing is deferred here: the component wakes inside add_component, on an object without an
  // event system, and that is where the single line comes from. The capture therefore has to exist
  // beforehand.
  auto* guard = GameObject::create("Lonely")->add_component<AdaptingEventSystemDragThreshold>();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, engine::LogLevel::Warning);
  EXPECT_EQ(lines[0].text,
            "Trying to set pixel drag for adapting to screen dpi, but there is no event system assigned to "
            "the script");
  EXPECT_EQ(lines[0].context, guard->to_string());
}

TEST_F(DragFixture, ZeroReferenceDensityKeepsTheThreshold) {
  auto* guard = MakeGuard(false);
  events->pixel_drag_threshold = 9;
  // With a zero divisor the two calls give 0 / 0, which is NaN, and 300 / 0, which is infinity.
  // Neither fits an int, so the 9 stays, and each call logs one line.
  guard->referenceDPI = 0;
  engine::LogCapture log;
  guard->UpdatePixelDrag(0);
  guard->UpdatePixelDrag(300);
  EXPECT_EQ(events->pixel_drag_threshold, 9);
  EXPECT_EQ(log.lines().size(), 2u);
}

// An empty optional stands for input with no int result: 1e10 is beyond the 32-bit range and NaN
// has no integer value. Negative halves also go to the even neighbour.
TEST(RoundHalfToEvenTest, NegativeHalvesAndRange) {
  EXPECT_EQ(RoundHalfToEven(-2.5f), -2);
  EXPECT_EQ(RoundHalfToEven(-3.5f), -4);
  EXPECT_EQ(RoundHalfToEven(-0.4f), 0);
  EXPECT_EQ(RoundHalfToEven(1e10f), std::nullopt);
  EXPECT_EQ(RoundHalfToEven(std::nanf("")), std::nullopt);
}

// ---- the multi-touch guard ----

class TouchGuardTest : public DragFixture {
 protected:
  void SetUp() override {
    DragFixture::SetUp();
    guard = MakeGuard();
    left = MakeButton("Left", {-300, 0});
    right = MakeButton("Right", {300, 0});
  }

  // Anchored positions count from the screen centre here, so x -300 lands at 540 - 300 = 240 in
  // screen points, the place kLeft names.
  engine::Button* MakeButton(const char* name, engine::Vec2 at) {
    auto* g = GameObject::create(name);
    g->add_component<engine::RectTransform>()->set_anchored_position(at);
    g->add_component<engine::Image>();
    return g->add_component<engine::Button>();
  }
  // Screen points of the two buttons' centres (the screen is 1080 x 1920).
  static constexpr engine::Vec2 kLeft{240, 960}, kRight{840, 960}, kEmpty{540, 100};

  // Builds one touch per position and numbers the fingers by their place in the list, so the first
  // position is the finger that the guard leaves alone. The phase is Stationary for all of them,
  // so no press begins. An empty list means that no finger is down.
  void Fingers(std::vector<engine::Vec2> at) {
    std::vector<engine::Touch> touches;
    for (std::size_t i = 0; i < at.size(); ++i) {
      engine::Touch t;
      t.finger_id = static_cast<int>(i);
      t.position = at[i];
      t.phase = engine::TouchPhase::Stationary;
      touches.push_back(t);
    }
    e().input().feed_touches(std::move(touches));
  }

  AdaptingEventSystemDragThreshold* guard = nullptr;
  engine::Button* left = nullptr;
  engine::Button* right = nullptr;
};

TEST_F(TouchGuardTest, OneFingerNeverDisablesAButton) {
  Fingers({kLeft});
  e().step(5);
  EXPECT_TRUE(left->interactable);
  EXPECT_TRUE(guard->disableBtnList.empty());
}

TEST_F(TouchGuardTest, SecondFingerDisablesItsButtonWhileItStays) {
  Fingers({kLeft, kRight});
  e().step();
  EXPECT_TRUE(left->interactable);
  EXPECT_FALSE(right->interactable);
  EXPECT_FALSE(right->click());
  ASSERT_EQ(guard->disableBtnList.size(), 1u);
  e().step(3);  // restored and disabled again each frame, never piled up
  EXPECT_FALSE(right->interactable);
  EXPECT_EQ(guard->disableBtnList.size(), 1u);

  // There are still two fingers, so it is the empty spot under the second one, not a lifted
  // finger, that gives the button back.
  Fingers({kLeft, kEmpty});  // the second finger leaves the button
  e().step();
  EXPECT_TRUE(right->interactable);
  EXPECT_TRUE(guard->disableBtnList.empty());
}

TEST_F(TouchGuardTest, ButtonUnderTwoExtraFingersIsListedTwice) {
  // The first finger rests on an empty spot. Fingers 1 and 2 both find the right button, and the
  // list takes an entry for each without dropping the duplicate. The one-finger frame further down
  // has to clear both.
  Fingers({kEmpty, kRight, kRight});
  e().step();
  EXPECT_EQ(guard->disableBtnList.size(), 2u);
  EXPECT_FALSE(right->interactable);
  Fingers({kEmpty});
  e().step();
  EXPECT_TRUE(right->interactable);
  EXPECT_TRUE(guard->disableBtnList.empty());
}

TEST_F(TouchGuardTest, NoTouchLeavesButtonsDisabled) {
  Fingers({kLeft, kRight});
  e().step();
  // Unlike a frame with one finger, a frame with none neither restores the button nor empties the
  // list, so the state of the last touch lasts through these three frames.
  Fingers({});
  e().step(3);
  EXPECT_FALSE(right->interactable);
  EXPECT_EQ(guard->disableBtnList.size(), 1u);
}

TEST_F(TouchGuardTest, SceneLoadRestoresTheList) {
  // Both live across the load, as a persistent event system and its buttons would.
  engine::dont_destroy_on_load(&guard->game_object());
  engine::dont_destroy_on_load(&right->game_object());
  Fingers({kEmpty, kRight});
  e().step();
  ASSERT_FALSE(right->interactable);
  // The fingers are lifted first because a frame without touches restores nothing. The button
  // coming back below is therefore the work of the scene load.
  Fingers({});
  e().register_scene("Next", [] { GameObject::create("NextRoot"); });
  e().load_scene("Next");
  e().step();
  EXPECT_EQ(e().active_scene_name(), "Next");
  EXPECT_TRUE(right->interactable);
  EXPECT_TRUE(guard->disableBtnList.empty());
}

// ---- the guard and the event system's presses ----

struct SecondTapCase {
  const char* name;
  bool guard_first;   // which of the two components the object got first (their update order)
  int second_frames;  // how long the second finger stays on its button
};
void PrintTo(const SecondTapCase& c, std::ostream* os) { *os << c.name; }

const SecondTapCase kSecondTapCases[] = {
    {"EventSystemFirstBriefTap", false, 1},
    {"EventSystemFirstHeld", false, 3},
    {"GuardFirstBriefTap", true, 1},
    {"GuardFirstHeld", true, 3},
};

class SecondFingerTap : public DragFixture, public ::testing::WithParamInterface<SecondTapCase> {
 protected:
  // Presses are counted through a reference, so the counter must outlive the last press. The
  // test's local variables do, as no frame is stepped after the test body.
  engine::Button* MakeButton(const char* name, engine::Vec2 at, int& presses) {
    auto* g = GameObject::create(name);
    g->add_component<engine::RectTransform>()->set_anchored_position(at);
    g->add_component<engine::Image>();
    auto* b = g->add_component<engine::Button>();
    b->add_listener([&presses] { ++presses; }, name);
    return b;
  }
  void Feed(std::vector<engine::Touch> touches, int frames) {
    e().input().feed_touches(std::move(touches));
    e().step(frames);
  }
};

// The guard's restore at the next frame must not let the event system press, as the finger
// lifts, a button that the guard had switched off under a second finger, whichever runs first.
TEST_P(SecondFingerTap, PressesOnlyTheFirstFingersButton) {
  const SecondTapCase& c = GetParam();
  {
    engine::Engine::DeferAwake defer;
    auto* g = GameObject::create("EventSystem");
    if (c.guard_first) g->add_component<AdaptingEventSystemDragThreshold>();
    g->add_component<engine::EventSystem>();
    if (!c.guard_first) g->add_component<AdaptingEventSystemDragThreshold>();
    // Runs once both components are on the object and before either wakes, whichever was added
    // first.
    g->get_component<AdaptingEventSystemDragThreshold>()->Reset();
  }
  int left = 0, right = 0;
  auto* rightButton = MakeButton("Right", {300, 0}, right);
  MakeButton("Left", {-300, 0}, left);
  const engine::Vec2 kLeft{240, 960}, kRight{840, 960};
  using engine::TouchPhase;
  // Frame 1 presses the left button and frame 2 adds the second finger, which stays for
  // second_frames frames in all. Leaving a finger out of the next list is how it lifts: with
  // second_frames 3 it is down in frames 2, 3 and 4, and gone in frame 5.
  Feed({{0, kLeft, {}, TouchPhase::Began}}, 1);
  Feed({{0, kLeft, {}, TouchPhase::Stationary}, {1, kRight, {}, TouchPhase::Began}}, 1);
  if (c.second_frames > 1)
    Feed({{0, kLeft, {}, TouchPhase::Stationary}, {1, kRight, {}, TouchPhase::Stationary}},
         c.second_frames - 1);
  // In the first of these two frames the guard switches the right button on again while the event
  // system handles the lifted finger, so this is where an unwanted press could slip through.
  Feed({{0, kLeft, {}, TouchPhase::Stationary}}, 2);
  // The first finger lifts here, which completes the one press expected, on the left button.
  Feed({}, 1);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(left, 1);
  EXPECT_TRUE(rightButton->interactable);
}

INSTANTIATE_TEST_SUITE_P(Orders, SecondFingerTap, ::testing::ValuesIn(kSecondTapCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tazo
