// Fingers on the UI, frame by frame: taps press buttons, drags move scroll views.
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using engine::GameObject;
using engine::Touch;
using engine::TouchPhase;
using engine::Vec2;

// One finger's part of a gesture: down at `from` in frame `first`, then moved in a straight
// line to `to` over `frames` frames in all (as the headless player moves it), then lifted.
struct Stroke {
  int finger;
  Vec2 from, to;
  int first, frames;
};
using Gesture = std::vector<Stroke>;

// Positions come from fractions of a stroke, so they are compared to a thousandth of a unit.
::testing::AssertionResult Near(Vec2 actual, Vec2 expected) {
  if (std::fabs(actual.x - expected.x) <= 1e-3f && std::fabs(actual.y - expected.y) <= 1e-3f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at (" << actual.x << ", " << actual.y << "), not (" << expected.x << ", " << expected.y << ")";
}

class ScrollFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    events = GameObject::create("EventSystem")->add_component<engine::EventSystem>();
  }
  void TearDown() override { engine::set_console_log(true); }

  static GameObject* Rect(const char* name, GameObject* parent, Vec2 at, Vec2 size,
                          Vec2 anchor = {0.5f, 0.5f}) {
    auto* g = GameObject::create(name, parent);
    auto* r = g->add_component<engine::RectTransform>();
    r->size = size;
    r->anchor = anchor;
    r->set_anchored_position(at);
    return g;
  }
  // A viewport of 400 x 400 at `at` (the screen's centre, (540, 960), by default) and its
  // content, anchored so that anchored (0, 0) puts the content's `anchor` point on the
  // viewport's.
  static engine::ScrollRect* View(const char* name, GameObject* parent, Vec2 content, Vec2 anchor,
                                  bool horizontal, bool vertical, Vec2 at = {}) {
    auto* viewport = Rect(name, parent, at, {400, 400});
    auto* view = viewport->add_component<engine::ScrollRect>();
    view->content = Rect((std::string(name) + "Content").c_str(), viewport, {0, 0}, content, anchor);
    view->horizontal = horizontal;
    view->vertical = vertical;
    return view;
  }
  engine::Button* MakeButton(const char* name, GameObject* parent, Vec2 at, Vec2 size, int& presses) {
    auto* g = Rect(name, parent, at, size);
    g->add_component<engine::Image>();
    auto* b = g->add_component<engine::Button>();
    b->add_listener([&presses] { ++presses; }, name);
    return b;
  }
  static Vec2 Offset(engine::ScrollRect* view) {
    return view->content->get_component<engine::RectTransform>()->anchored_position();
  }

  // Feeds the gesture frame by frame, then a frame with no finger.
  void Play(const Gesture& gesture) {
    int end = 0;
    for (auto& s : gesture) end = std::max(end, s.first + s.frames);
    for (int f = 0; f < end; ++f) {
      std::vector<Touch> touches;
      for (auto& s : gesture) {
        if (f < s.first || f >= s.first + s.frames) continue;
        const int i = f - s.first;
        const float t = s.frames == 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(s.frames - 1);
        const Vec2 at = s.from + (s.to - s.from) * t;
        touches.push_back({s.finger, at, {}, i == 0 ? TouchPhase::Began : TouchPhase::Moved});
      }
      e.input().feed_touches(touches);
      e.step();
    }
    e.input().feed_touches({});
    e.step();
  }

  engine::Engine e;
  engine::EventSystem* events = nullptr;
};

// ---- taps and drags over one vertical view ----

// The view fills screen x 340..740, y 760..1160; its content is 1000 tall, top at the top; the
// button sits at the content's top, screen (540, 1110), 100 x 80. The threshold is 10 pixels.
constexpr Vec2 kButton{540, 1110};

struct PressCase {
  const char* name;
  Vec2 from, to;
  int frames;
  float offset_y;
  int presses;
};
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

const PressCase kPressCases[] = {
    {"Tap", kButton, kButton, 1, 0, 1},
    {"HeldStill", kButton, kButton, 20, 0, 1},
    {"WithinTheThreshold", kButton, {540, 1120}, 5, 0, 1},  // 10 pixels: not farther than it
    // Crossing on the last frame: a drag with no movement yet, and no press.
    {"JustPastTheThreshold", kButton, {540, 1121}, 2, 0, 0},
    // 20 a frame: the drag starts at the first frame past the threshold and follows from there.
    {"DragUpFollowsTheFinger", kButton, {540, 1310}, 11, 180, 0},
    {"DragDownStopsAtTheTop", kButton, {540, 910}, 11, 0, 0},
    {"DragUpStopsAtTheBottom", {540, 800}, {540, 1900}, 11, 600, 0},
    // A drag on the view all the same, along an axis it does not scroll: no press, no move.
    {"SidewaysOnAVerticalView", kButton, {740, 1110}, 11, 0, 0},
    // Within the threshold but lifted beside the button.
    {"LiftedOffTheButton", {540, 1072}, {540, 1064}, 3, 0, 0},
};

class PressOrDrag : public ScrollFixture, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressOrDrag, TapPressesAndDragScrolls) {
  const PressCase& c = GetParam();
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  int presses = 0;
  MakeButton("Top", view->content.get(), {0, 450}, {100, 80}, presses);
  Play({{0, c.from, c.to, 0, c.frames}});
  EXPECT_TRUE(Near(Offset(view), {0, c.offset_y}));
  EXPECT_EQ(presses, c.presses);
  EXPECT_FALSE(view->dragging());
}

INSTANTIATE_TEST_SUITE_P(Fingers, PressOrDrag, ::testing::ValuesIn(kPressCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- how the content may move ----

struct LayoutCase {
  const char* name;
  bool horizontal, vertical;
  Vec2 content, anchor;
  float parent_scale;
  Vec2 start;  // the content's anchored position before the drag
  Vec2 from, to;
  Vec2 expected;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Every drag takes 11 frames; the threshold is 10 pixels.
const LayoutCase kLayoutCases[] = {
    {"VerticalFollows", false, true, {400, 1000}, {0.5f, 1}, 1, {0, 0}, {540, 900}, {540, 1100}, {0, 180}},
    {"VerticalFromTheMiddleDown",
     false,
     true,
     {400, 1000},
     {0.5f, 1},
     1,
     {0, 300},
     {540, 1100},
     {540, 900},
     {0, 120}},
    {"VerticalEndsAtTheBottom",
     false,
     true,
     {400, 1000},
     {0.5f, 1},
     1,
     {0, 500},
     {540, 800},
     {540, 1100},
     {0, 600}},
    {"VerticalEndsAtTheTop",
     false,
     true,
     {400, 1000},
     {0.5f, 1},
     1,
     {0, 100},
     {540, 1100},
     {540, 800},
     {0, 0}},
    // A content shorter than the viewport keeps its top on the viewport's, even from elsewhere.
    {"ShortContentKeepsItsTop",
     false,
     true,
     {400, 300},
     {0.5f, 1},
     1,
     {0, -50},
     {540, 900},
     {540, 1100},
     {0, 0}},
    {"HorizontalFollows", true, false, {1000, 400}, {0, 1}, 1, {0, 0}, {640, 960}, {440, 960}, {-180, 0}},
    {"HorizontalEndsAtTheRight",
     true,
     false,
     {1000, 400},
     {0, 1},
     1,
     {0, 0},
     {740, 960},
     {0, 960},
     {-600, 0}},
    {"HorizontalEndsAtTheLeft", true, false, {1000, 400}, {0, 1}, 1, {0, 0}, {440, 960}, {640, 960}, {0, 0}},
    {"HorizontalIgnoresUpAndDown",
     true,
     false,
     {1000, 1000},
     {0, 1},
     1,
     {0, 0},
     {640, 900},
     {440, 1100},
     {-180, 0}},
    {"BothAxes", true, true, {1000, 1000}, {0, 1}, 1, {0, 0}, {640, 900}, {440, 1100}, {-180, 180}},
    // Under a parent at half scale, 80 screen pixels (after the threshold) are 160 units.
    {"ScaledParent", false, true, {400, 1000}, {0.5f, 1}, 0.5f, {0, 0}, {540, 900}, {540, 1000}, {0, 160}},
    {"ScaledParentEndsAtTheBottom",
     false,
     true,
     {400, 1000},
     {0.5f, 1},
     0.5f,
     {0, 0},
     {540, 870},
     {540, 1500},
     {0, 600}},
};

class ContentMovement : public ScrollFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ContentMovement, FollowsTheFingerWithinTheViewport) {
  const LayoutCase& c = GetParam();
  auto* panel = Rect("Panel", nullptr, {0, 0}, {1080, 1920});
  panel->transform().local_scale = {c.parent_scale, c.parent_scale, 1};
  auto* view = View("View", panel, c.content, c.anchor, c.horizontal, c.vertical);
  view->content->get_component<engine::RectTransform>()->set_anchored_position(c.start);
  Play({{0, c.from, c.to, 0, 11}});
  EXPECT_TRUE(Near(Offset(view), c.expected));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ContentMovement, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- a list inside a pager ----

struct NestedCase {
  const char* name;
  Vec2 from, to;
  Vec2 pager, list;
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }

const NestedCase kNestedCases[] = {
    {"UpAndDownScrollsTheInnerList", {540, 900}, {540, 1100}, {0, 0}, {0, 180}},
    {"MostlyUpScrollsTheInnerList", {540, 900}, {560, 1100}, {0, 0}, {0, 180}},
    {"SidewaysTurnsThePage", {640, 960}, {440, 960}, {-180, 0}, {0, 0}},
    // The pager scrolls up and down too, so it takes the small rise of the finger as well.
    {"MostlySidewaysTurnsThePage", {640, 960}, {440, 980}, {-180, 18}, {0, 0}},
};

class NestedViews : public ScrollFixture, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedViews, InnermostViewThatScrollsThatWayTakesTheDrag) {
  const NestedCase& c = GetParam();
  // The pager scrolls both ways (three pages of 400 and a content 1000 tall): a drag that went
  // to it by mistake would move it.
  auto* pager = View("Pager", nullptr, {1200, 1000}, {0, 1}, true, true);
  // The list fills the first page, right over the pager's viewport.
  auto* list = View("List", pager->content.get(), {400, 1000}, {0.5f, 1}, false, true, {-400, 300});
  Play({{0, c.from, c.to, 0, 11}});
  EXPECT_TRUE(Near(Offset(pager), c.pager)) << "pager";
  EXPECT_TRUE(Near(Offset(list), c.list)) << "list";
}

INSTANTIATE_TEST_SUITE_P(Fingers, NestedViews, ::testing::ValuesIn(kNestedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- several fingers, and a button below the view ----

constexpr Vec2 kOutside{540, 300};  // a button below the view

struct FingersCase {
  const char* name;
  Gesture gesture;
  float offset_y;
  int presses;  // of the button below the view
};
void PrintTo(const FingersCase& c, std::ostream* os) { *os << c.name; }

const FingersCase kFingersCases[] = {
    // The second finger lands on the dragged view and moves the other way: the first keeps it.
    {"SecondFingerOnTheDraggedView",
     {{0, {540, 900}, {540, 1100}, 0, 11}, {1, {600, 1100}, {600, 800}, 3, 6}},
     180,
     0},
    // The first lifts mid-way; the second, though moving, does not take the view over.
    {"FirstLiftsAndTheSecondDoesNotTakeOver",
     {{0, {540, 900}, {540, 1000}, 0, 6}, {1, {600, 1100}, {600, 800}, 2, 9}},
     80,
     0},
    // The event system has no second-finger rule of its own: a tap of another finger presses.
    {"SecondFingerTapsWhileTheFirstScrolls",
     {{0, {540, 900}, {540, 1100}, 0, 11}, {1, kOutside, kOutside, 4, 2}},
     180,
     1},
    // Past the threshold with no view under it: still a press, lifted over its button.
    {"MovedOnAButtonOutsideAnyView", {{0, {460, 300}, {620, 300}, 0, 11}}, 0, 1},
    {"MovedOffAButtonOutsideAnyView", {{0, {460, 300}, {700, 300}, 0, 11}}, 0, 0},
};

class SeveralFingers : public ScrollFixture, public ::testing::WithParamInterface<FingersCase> {};

TEST_P(SeveralFingers, EachViewFollowsOneFinger) {
  const FingersCase& c = GetParam();
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  int presses = 0;
  MakeButton("Below", nullptr, {0, -660}, {200, 100}, presses);
  Play(c.gesture);
  EXPECT_TRUE(Near(Offset(view), {0, c.offset_y}));
  EXPECT_EQ(presses, c.presses);
}

INSTANTIATE_TEST_SUITE_P(Fingers, SeveralFingers, ::testing::ValuesIn(kFingersCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- what the viewport covers and what covers it ----

TEST_F(ScrollFixture, ContentOutsideTheViewportIsNotHit) {
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  int behind = 0, top = 0;
  // A button beside the view, just above it, where the scrolled content passes.
  MakeButton("Title", nullptr, {0, 260}, {400, 100}, behind);
  MakeButton("Top", view->content.get(), {0, 450}, {100, 80}, top);
  view->content->get_component<engine::RectTransform>()->set_anchored_position({0, 100});
  const Vec2 hidden{540, 1210};  // the top button's centre now, 50 above the viewport
  EXPECT_EQ(events->button_at(hidden)->game_object().name(), "Title");
  EXPECT_TRUE(events->scroll_views_at(hidden).empty());
  Play({{0, hidden, hidden, 0, 1}});
  EXPECT_EQ(behind, 1);
  EXPECT_EQ(top, 0);
}

TEST_F(ScrollFixture, ElementDrawnOverTheViewBlocksItsDrag) {
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  auto* popup = Rect("PopUp", nullptr, {0, -100}, {300, 200});  // screen y 760..960
  popup->add_component<engine::Image>();
  EXPECT_TRUE(events->scroll_views_at({540, 900}).empty());
  ASSERT_EQ(events->scroll_views_at({540, 1100}).size(), 1u);
  Play({{0, {540, 900}, {540, 1100}, 0, 11}});
  EXPECT_TRUE(Near(Offset(view), {0, 0}));
  Play({{0, {540, 1000}, {540, 1150}, 0, 11}});  // above the pop-up: 15 a frame
  EXPECT_TRUE(Near(Offset(view), {0, 135}));
}

TEST_F(ScrollFixture, FingerDownBeforeTheEventSystemPressesAndDragsNothing) {
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  int presses = 0;
  MakeButton("Top", view->content.get(), {0, 450}, {100, 80}, presses);
  // Held from a scene before: the event system never sees them go down.
  e.input().feed_touches({{0, kButton, {}, TouchPhase::Stationary}});
  e.step(3);
  e.input().feed_touches({});
  e.step();
  EXPECT_EQ(presses, 0);
  for (float y : {900.0f, 1000.0f, 1100.0f}) {
    e.input().feed_touches({{1, {540, y}, {}, TouchPhase::Moved}});
    e.step();
  }
  e.input().feed_touches({});
  e.step();
  EXPECT_TRUE(Near(Offset(view), {0, 0}));
  Play({{0, kButton, kButton, 0, 1}});  // the next tap is its own
  EXPECT_EQ(presses, 1);
}

TEST_F(ScrollFixture, ViewSwitchedOffMidDragStops) {
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  std::vector<Touch> frame{{0, {540, 900}, {}, TouchPhase::Began}};
  for (float y : {900.0f, 950.0f, 1000.0f}) {
    frame[0].position = {540, y};
    e.input().feed_touches(frame);
    e.step();
    frame[0].phase = TouchPhase::Moved;
  }
  EXPECT_TRUE(view->dragging());
  EXPECT_TRUE(Near(Offset(view), {0, 50}));
  view->game_object().set_active(false);
  EXPECT_FALSE(view->dragging());
  frame[0].position = {540, 1100};
  e.input().feed_touches(frame);
  e.step();
  view->game_object().set_active(true);
  frame[0].position = {540, 1150};
  e.input().feed_touches(frame);
  e.step();
  EXPECT_TRUE(Near(Offset(view), {0, 50}));
}

TEST_F(ScrollFixture, EndedAndCanceledTouchesLift) {
  auto* view = View("List", nullptr, {400, 1000}, {0.5f, 1}, false, true);
  int presses = 0;
  MakeButton("Top", view->content.get(), {0, 450}, {100, 80}, presses);
  // Each phase fed for three frames, as a driver that changes the touches seldom would.
  auto feed = [&](TouchPhase phase) {
    e.input().feed_touches({{0, kButton, {}, phase}});
    e.step(3);
  };
  feed(TouchPhase::Began);
  feed(TouchPhase::Ended);
  EXPECT_EQ(presses, 1);
  feed(TouchPhase::Began);  // down again with the same finger
  feed(TouchPhase::Canceled);
  e.input().feed_touches({});
  e.step();
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(Near(Offset(view), {0, 0}));
}

// ---- where the anchored position is measured from ----

struct AnchorCase {
  const char* name;
  Vec2 anchor;
  Vec2 local;  // where anchored (10, 20) puts the centre of a 100 x 60 child of a 400 x 300 parent
};
void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.name; }

const AnchorCase kAnchorCases[] = {
    {"Centre", {0.5f, 0.5f}, {10, 20}},
    {"Top", {0.5f, 1}, {10, 140}},
    {"TopLeft", {0, 1}, {-140, 140}},
    {"BottomRight", {1, 0}, {160, -100}},
};

class Anchors : public ScrollFixture, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(Anchors, AnchoredPositionRunsBetweenTheSamePointsOfChildAndParent) {
  const AnchorCase& c = GetParam();
  auto* parent = Rect("Parent", nullptr, {0, 0}, {400, 300});
  auto* child = Rect("Child", parent, {10, 20}, {100, 60}, c.anchor);
  auto* rect = child->get_component<engine::RectTransform>();
  EXPECT_EQ((Vec2{child->transform().local_position.x, child->transform().local_position.y}), c.local);
  EXPECT_EQ(rect->anchored_position(), (Vec2{10, 20}));
}

INSTANTIATE_TEST_SUITE_P(Rects, Anchors, ::testing::ValuesIn(kAnchorCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
