// The AR layer's state of one run of the app: a new Engine starts with a fresh tracker,
// camera, fusion and wearable setting.
#include "platform/ar/camera.hpp"
#include "platform/ar/device.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"

#include <memory>

namespace ar {

namespace {
struct RunState {
  // The camera outlives the tracker: the tracker's worker is joined first.
  CameraDevice camera;
  Fusion fusion;
  Wearable wearable;
  int orientation = 0;
  TrackerManager tracker;
};

std::unique_ptr<RunState>& holder() {
  static std::unique_ptr<RunState> s;
  return s;
}
const bool kResetRegistered = [] {
  engine::Engine::on_new_run([] { holder().reset(); });
  return true;
}();

RunState& run() {
  (void)kResetRegistered;
  auto& s = holder();
  if (!s) s = std::make_unique<RunState>();
  return *s;
}
}  // namespace

TrackerManager& TrackerManager::instance() { return run().tracker; }
CameraDevice& CameraDevice::instance() { return run().camera; }
Fusion& Fusion::instance() { return run().fusion; }
Wearable& Wearable::instance() { return run().wearable; }
void set_screen_orientation(int orientation) { run().orientation = orientation; }
int screen_orientation() { return run().orientation; }

}  // namespace ar
