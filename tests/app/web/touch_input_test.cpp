// The page's pointer events as the app's touches, frame by frame.
#include "app/web/touch_input.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tazo::web::PointerEvent;
using Kind = PointerEvent::Kind;
using engine::TouchPhase;

// One touch the app is expected to read. The finger is the app's own number and not the page's
// pointer id: in the cases below, pointers 7, 3 and 4 each come out as finger 0 when they go down
// alone.
struct Seen {
  int finger;
  TouchPhase phase;
  float x, y;
};

// One frame: its events, and the touches and pointer the app should read in it.
struct FrameStep {
  std::vector<PointerEvent> events;
  std::vector<Seen> touches;
  // The cases set this only for the frame in which finger 0 begins. A held finger, or a second
  // finger going down, leaves it false, and the test checks that too.
  bool pointer_down = false;
};

struct TouchCase {
  std::string name;
  std::vector<FrameStep> frames;
};
void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }

// Leaves out the fourth member of PointerEvent, which only the wheel test fills.
PointerEvent Ev(Kind k, int pointer, float x, float y) { return {k, pointer, {x, y}}; }

// Reads what the app sees in the frame.
class Reader : public engine::Component {
 public:
  std::vector<engine::Touch> touches;
  bool pointer_down = false, back = false;
  // Samples the input from inside the frame, as a component of the app would, and keeps it because
  // the tests look at it after step() has returned.
  void update() override {
    const auto& in = engine::Engine::current().input();
    touches = in.touches();
    pointer_down = in.pointer_down();
    back = in.key_down(engine::Key::Escape);
  }
};

class TouchInputTest : public ::testing::TestWithParam<TouchCase> {
 protected:
  TouchInputTest() { engine::set_console_log(false); }
  engine::Engine engine_;
  tazo::web::TouchInput input_;
};

TEST_P(TouchInputTest, EachFrameHasItsFingersWithTheirPhases) {
  auto* reader = engine::GameObject::create("reader")->add_component<Reader>();
  // One step runs before any input is applied, so the first frame of a case is not the reader's
  // first.
  engine_.step();
  int n = 0;
  for (const auto& f : GetParam().frames) {
    SCOPED_TRACE("frame " + std::to_string(n++));
    // The events must be applied before the step that reads them. An empty list is applied as
    // well, because touches change without events: Began becomes Stationary, and an ended touch
    // goes away.
    input_.apply(f.events, false, engine_.input());
    engine_.step();
    // Stops the test on a wrong count, since the loop below indexes the reader's touches by the
    // expected ones.
    ASSERT_EQ(reader->touches.size(), f.touches.size());
    for (std::size_t i = 0; i < f.touches.size(); ++i) {
      EXPECT_EQ(reader->touches[i].finger_id, f.touches[i].finger) << i;
      EXPECT_EQ(reader->touches[i].phase, f.touches[i].phase) << i;
      EXPECT_FLOAT_EQ(reader->touches[i].position.x, f.touches[i].x) << i;
      EXPECT_FLOAT_EQ(reader->touches[i].position.y, f.touches[i].y) << i;
    }
    EXPECT_EQ(reader->pointer_down, f.pointer_down);
  }
}

// In TapWithinOneFrame both events arrive in frame 0, yet that frame shows only Began at (10, 20);
// the Up is held back and shows as Ended at (12, 20) in frame 1, where no event arrives. In the
// drag, the two moves of one frame merge into one Moved touch at the last position, (520, 860).
// The third finger leaves no trace, neither when it goes down nor when it lifts.
INSTANTIATE_TEST_SUITE_P(
    Cases, TouchInputTest,
    ::testing::ValuesIn(std::vector<TouchCase>{
        {"TapAcrossFrames",
         {{{Ev(Kind::Down, 7, 100, 200)}, {{0, TouchPhase::Began, 100, 200}}, true},
          {{}, {{0, TouchPhase::Stationary, 100, 200}}},
          {{Ev(Kind::Up, 7, 100, 200)}, {{0, TouchPhase::Ended, 100, 200}}},
          {{}, {}}}},
        {// Down and up between two frames: the app still sees it begin, then end.
         "TapWithinOneFrame",
         {{{Ev(Kind::Down, 1, 10, 20), Ev(Kind::Up, 1, 12, 20)}, {{0, TouchPhase::Began, 10, 20}}, true},
          {{}, {{0, TouchPhase::Ended, 12, 20}}},
          {{}, {}}}},
        {"DragMovesWithItsDelta",
         {{{Ev(Kind::Down, 3, 500, 900)}, {{0, TouchPhase::Began, 500, 900}}, true},
          {{Ev(Kind::Move, 3, 510, 880), Ev(Kind::Move, 3, 520, 860)}, {{0, TouchPhase::Moved, 520, 860}}},
          {{}, {{0, TouchPhase::Stationary, 520, 860}}},
          {{Ev(Kind::Up, 3, 520, 860)}, {{0, TouchPhase::Ended, 520, 860}}}}},
        {"MovesOfAPointerThatIsNotDownAreNoTouch",
         {{{Ev(Kind::Move, 1, 5, 5)}, {}}, {{Ev(Kind::Up, 1, 5, 5)}, {}}}},
        {"SecondFingerMakesAPinch",
         {{{Ev(Kind::Down, 1, 300, 900)}, {{0, TouchPhase::Began, 300, 900}}, true},
          {{Ev(Kind::Down, 2, 700, 900)},
           {{0, TouchPhase::Stationary, 300, 900}, {1, TouchPhase::Began, 700, 900}}},
          {{Ev(Kind::Move, 1, 250, 900), Ev(Kind::Move, 2, 750, 900)},
           {{0, TouchPhase::Moved, 250, 900}, {1, TouchPhase::Moved, 750, 900}}},
          {{Ev(Kind::Up, 2, 750, 900)},
           {{0, TouchPhase::Stationary, 250, 900}, {1, TouchPhase::Ended, 750, 900}}},
          {{}, {{0, TouchPhase::Stationary, 250, 900}}}}},
        {"ThirdFingerIsIgnored",
         {{{Ev(Kind::Down, 1, 1, 1), Ev(Kind::Down, 2, 2, 2), Ev(Kind::Down, 3, 3, 3)},
           {{0, TouchPhase::Began, 1, 1}, {1, TouchPhase::Began, 2, 2}},
           true},
          {{Ev(Kind::Up, 3, 3, 3)}, {{0, TouchPhase::Stationary, 1, 1}, {1, TouchPhase::Stationary, 2, 2}}}}},
        {"CancelEndsAsCanceled",
         {{{Ev(Kind::Down, 4, 50, 60)}, {{0, TouchPhase::Began, 50, 60}}, true},
          {{Ev(Kind::Cancel, 4, 50, 60)}, {{0, TouchPhase::Canceled, 50, 60}}},
          {{}, {}}}},
        {// After the first finger lifts, the next one down is the primary pointer again.
         "NextFingerAfterALiftIsPrimary",
         {{{Ev(Kind::Down, 1, 1, 1), Ev(Kind::Up, 1, 1, 1)}, {{0, TouchPhase::Began, 1, 1}}, true},
          {{}, {{0, TouchPhase::Ended, 1, 1}}},
          {{Ev(Kind::Down, 9, 4, 4)}, {{0, TouchPhase::Began, 4, 4}}, true}}},
    }),
    [](const auto& p) { return p.param.name; });

// The wheel, with no finger down: two fingers about the pointer, spread by each notch, lifted
// after a pause.
TEST(TouchInputWheel, IsAPinchAboutThePointerThatLiftsAfterAPause) {
  engine::set_console_log(false);
  engine::Engine e;
  auto* reader = engine::GameObject::create("reader")->add_component<Reader>();
  e.step();
  tazo::web::TouchInput input;
  const PointerEvent notch{Kind::Wheel, 0, {540, 960}, 1};
  input.apply({notch}, false, e.input());
  e.step();
  ASSERT_EQ(reader->touches.size(), 2u);
  EXPECT_EQ(reader->touches[0].phase, TouchPhase::Began);
  EXPECT_EQ(reader->touches[1].phase, TouchPhase::Began);
  // The pointer must lie midway between the two fingers. With a spread of 200, for example, they
  // would stand at x 440 and 640 around 540.
  const float spread = reader->touches[1].position.x - reader->touches[0].position.x;
  EXPECT_FLOAT_EQ(reader->touches[0].position.x + spread / 2, 540);
  EXPECT_FLOAT_EQ(reader->touches[0].position.y, 960);
  input.apply({notch}, false, e.input());
  e.step();
  ASSERT_EQ(reader->touches.size(), 2u);
  EXPECT_EQ(reader->touches[0].phase, TouchPhase::Moved);
  EXPECT_GT(reader->touches[1].position.x - reader->touches[0].position.x, spread);  // up spreads
  // The left finger moves further left, so the pinch opens to both sides and not just to the
  // right.
  EXPECT_LT(reader->touches[0].delta_position.x, 0);
  // A finger going down mid-pinch waits: one gesture at a time.
  input.apply({{Kind::Down, 5, {10, 10}}}, false, e.input());
  // Counts the frames since the last notch. It starts at 1 because the Down applied above already
  // belongs to the first frame without a wheel event. If kPinchIdleFrames were 3, frames 1 and 2
  // would be Stationary and frame 3 Ended. The limit of 100 keeps the loop finite if the pinch
  // never lifts.
  int frames = 1;
  for (;; ++frames) {
    e.step();
    ASSERT_EQ(reader->touches.size(), 2u);
    if (reader->touches[0].phase == TouchPhase::Ended) break;
    EXPECT_EQ(reader->touches[0].phase, TouchPhase::Stationary);
    ASSERT_LT(frames, 100);
    input.apply({}, false, e.input());
  }
  EXPECT_EQ(frames, tazo::web::TouchInput::kPinchIdleFrames);
  // The frame after the lift has no touches at all, even though pointer 5 went down during the
  // pinch and has sent no Up.
  input.apply({}, false, e.input());
  e.step();
  EXPECT_TRUE(reader->touches.empty());
}

TEST(TouchInputBack, BackKeyReachesTheAppAsEscapeForOneFrame) {
  engine::set_console_log(false);
  engine::Engine e;
  auto* reader = engine::GameObject::create("reader")->add_component<Reader>();
  e.step();
  tazo::web::TouchInput input;
  // The second argument of apply() is the back key. It holds for that one call, so passing false
  // for the next frame is enough to release Escape.
  input.apply({}, true, e.input());
  e.step();
  EXPECT_TRUE(reader->back);
  input.apply({}, false, e.input());
  e.step();
  EXPECT_FALSE(reader->back);
}

}  // namespace
