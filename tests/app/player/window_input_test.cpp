// The window's mouse, keys and wheel as the app's finger, back key and pinch.
#include "app/player/window_play.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"

#include <gtest/gtest.h>

namespace {

// The comma expression runs the call while the program initialises its globals and keeps true, so
// the log is silent before the first test starts.
[[maybe_unused]] const bool kQuiet = (engine::set_console_log(false), true);

using Kind = render::WindowInput::Kind;
using engine::TouchPhase;

// What the app reads in a frame: the transients last only for it.
struct Recorder : engine::Component {
  bool pointer_down = false, back = false;
  // Runs inside the engine's step, so the two flags hold what a component sees in mid-frame.
  // Asserting on the input after the step could not show that.
  void update() override {
    pointer_down = engine::Engine::current().input().pointer_down();
    back = engine::Engine::current().input().key_down(engine::Key::Escape);
  }
};

// Each test hands made-up window events to frame(), which maps them onto the engine's input and
// then steps once, so a test reads as a list of frames. The scene holds one button at the centre
// and a recorder. The listener counts presses in presses_, which shows whether a gesture also
// acted as a click.
class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    e_.register_scene("T", [this] {
      recorder_ = engine::GameObject::create("Recorder")->add_component<Recorder>();
      engine::GameObject::create("EventSystem")->add_component<engine::EventSystem>();
      auto* g = engine::GameObject::create("Button");
      // With its centre at (540, 960) the button covers x 440 to 640 and y 910 to 1010, which
      // decides which of the points below hit it.
      g->add_component<engine::RectTransform>()->size = {200, 100};  // at the screen's centre
      g->add_component<engine::Image>();
      g->add_component<engine::Button>()->add_listener([this] { ++presses_; });
    });
    e_.start("T");
  }
  // One frame: the window's input, then the engine's step; the touches the app saw.
  std::vector<engine::Touch> frame(std::vector<render::WindowInput> inputs) {
    // apply() answers false once the window is to close, so frame() serves only events that keep
    // the app running.
    EXPECT_TRUE(mapper_.apply(inputs, e_));
    e_.step();
    return e_.input().touches();
  }
  engine::Engine e_;
  tazo::player::WindowInputMapper mapper_;
  Recorder* recorder_ = nullptr;
  int presses_ = 0;
};

TEST_F(WindowInput, AClickPressesWhatLiesUnderItOnceAndADragMovesTheFinger) {
  auto t = frame({{Kind::Down, {540, 960}, 0}});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Began);
  EXPECT_TRUE(recorder_->pointer_down);
  t = frame({});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Stationary);  // held still
  t = frame({{Kind::Up, {542, 961}, 0}});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Ended);
  EXPECT_TRUE(frame({}).empty());
  EXPECT_EQ(presses_, 1) << "the event system presses on the lift; nothing presses twice";

  frame({{Kind::Down, {540, 960}, 0}});
  // x = 600 is still on the button, 40 px inside its right edge. The delta is 600 - 540 = 60.
  t = frame({{Kind::Move, {600, 960}, 0}});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Moved);
  EXPECT_FLOAT_EQ(t[0].delta_position.x, 60);
  // Two events in one frame: the lift has to count at 900, well past the edge at 640, or presses_
  // would reach 2.
  frame({{Kind::Move, {900, 960}, 0}, {Kind::Up, {900, 960}, 0}});  // lifted off the button
  frame({});
  EXPECT_EQ(presses_, 1);
}

TEST_F(WindowInput, TheWheelPinchesWithTwoFingersThatLiftWhenItStops) {
  auto t = frame({{Kind::Wheel, {540, 960}, 1}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].phase, TouchPhase::Began);
  const float apart = t[1].position.x - t[0].position.x;
  t = frame({{Kind::Wheel, {540, 960}, 2}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].phase, TouchPhase::Moved);
  EXPECT_GT(t[1].position.x - t[0].position.x, apart) << "up spreads the fingers";
  // The steps now sum to 1 + 2 - 3 = 0, below the 1 that gave the first gap, so the fingers must
  // end up closer than they began.
  t = frame({{Kind::Wheel, {540, 960}, -3}});
  EXPECT_LT(t[1].position.x - t[0].position.x, apart);
  EXPECT_EQ(t[0].position.y, 960);
  // Counting from 1 leaves one idle frame fewer than the limit with the fingers held. The idle
  // frame after the loop reaches the limit and lifts them.
  for (int i = 1; i < tazo::player::WindowInputMapper::kPinchIdleFrames; ++i) {
    t = frame({});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].phase, TouchPhase::Stationary);
  }
  t = frame({});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].phase, TouchPhase::Ended);
  EXPECT_TRUE(frame({}).empty());
  // The pinch was centred on the button, yet neither finger's lift may count as a press.
  EXPECT_EQ(presses_, 0);
}

TEST_F(WindowInput, EscapeIsTheBackKeyAndClosingTheWindowEnds) {
  frame({{Kind::Back, {}, 0}});
  EXPECT_TRUE(recorder_->back);
  frame({});
  EXPECT_FALSE(recorder_->back);
  // Called directly because frame() expects apply() to return true.
  EXPECT_FALSE(mapper_.apply({{Kind::Quit, {}, 0}}, e_));
}

}  // namespace
