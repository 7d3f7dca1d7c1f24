/*
 * Feeds scripted touch frames to PinchZoom and compares two results after the last frame: the
 * fractional zoom the component keeps and the zoom the camera was given. A case is a list of
 * frames, and the test runs one engine step per frame, so changes build up across frames. The
 * expected values work out at one zoom unit per 20 units of change in finger distance.
 */
#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/permissions/permissions.hpp"
#include "scan/ar/camera_helpers.hpp"

#include <gtest/gtest.h>

namespace {

using engine::Touch;

// Two fingers on the middle row, `gap` apart, having moved apart by `moved` since last frame.
std::vector<Touch> Pair(float gap, float moved) {
  // Pair(120, 20) puts the fingers at x 480 and 600 with deltas of -10 and 10, so a frame earlier
  // they were at 490 and 590, a gap of 100.
  Touch a, b;
  a.finger_id = 0;
  b.finger_id = 1;
  a.position = {540 - gap / 2, 960};
  b.position = {540 + gap / 2, 960};
  a.delta_position = {-moved / 2, 0};
  b.delta_position = {moved / 2, 0};
  a.phase = b.phase = moved == 0 ? engine::TouchPhase::Stationary : engine::TouchPhase::Moved;
  return {a, b};
}

struct ZoomCase {
  const char* label;
  std::vector<std::vector<Touch>> frames;
  float camera_zoom;   // the camera's zoom after the last frame
  float current_zoom;  // PinchZoom's own value
};

class PinchZoomTest : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(PinchZoomTest, ZoomFollowsTheFingers) {
  engine::set_console_log(false);
  engine::Engine e;
  // The camera refuses to start without this permission, so the request has to come before
  // start().
  permissions::Permissions::instance().request_now({permissions::kCamera});
  auto& camera = ar::CameraDevice::instance();
  camera.set_max_zoom(4);
  ASSERT_EQ(camera.start(), ar::ResultCode::Success);
  auto* zoom = engine::GameObject::create("zoom")->add_component<tazo::PinchZoom>();
  for (const auto& f : GetParam().frames) {
    e.input().feed_touches(f);
    e.step();
  }
  EXPECT_FLOAT_EQ(camera.zoom(), GetParam().camera_zoom);
  EXPECT_NEAR(zoom->currentZoom(), GetParam().current_zoom, 1e-4);
  engine::set_console_log(true);
}

// The first two fingers alone would give 40 / 20 = 2, so the expected 0 shows that a third finger
// stops the zoom.
std::vector<Touch> Three() {
  auto t = Pair(100, 40);
  Touch c;
  c.finger_id = 2;
  c.position = {100, 100};
  t.push_back(c);
  return t;
}

// The camera gets whole steps while the component keeps the fraction: 58 / 20 is 2.9 against 2,
// and three spreads of 10 add up to 1.5 against 1. A spread of 200 would be 10 and is held at the
// maximum of 4.
INSTANTIATE_TEST_SUITE_P(Cases, PinchZoomTest,
                         ::testing::ValuesIn(std::vector<ZoomCase>{
                             {"OneTouch", {{Pair(100, 40)[0]}}, 0, 0},
                             {"ThreeTouches", {Three()}, 0, 0},
                             {"Spread20", {Pair(120, 20)}, 1, 1},
                             {"StillFingersKeepTheZoom", {Pair(120, 20), Pair(120, 0), Pair(120, 0)}, 1, 1},
                             {"Pinch20", {Pair(200, 60), Pair(180, -20)}, 2, 2},
                             {"PinchBelowZero", {Pair(100, -20)}, 0, 0},
                             {"SpreadBeyondMax", {Pair(300, 200)}, 4, 4},
                             {"TwoPointNineSetsTwo", {Pair(158, 58)}, 2, 2.9f},
                             {"FractionsAddUp", {Pair(130, 10), Pair(140, 10), Pair(150, 10)}, 1, 1.5f},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
