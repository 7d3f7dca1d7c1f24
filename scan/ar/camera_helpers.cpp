/*
 * Turns the changing distance between two fingers into a camera zoom, once per frame. Fingers
 * going from 100 to 140 apart give 40 * 0.05 = 2 more zoom, held between 0 and the camera's
 * maximum.
 */
#include "scan/ar/camera_helpers.hpp"

#include "platform/ar/camera.hpp"

#include <cmath>

namespace tazo {

void PinchZoom::update() {
  auto& input = engine::Engine::current().input();
  if (input.touch_count() != 2) return;
  touchZero = input.touch(0);
  touchOne = input.touch(1);
  touchZeroPrevPos = touchZero.position - touchZero.delta_position;
  touchOnePrevPos = touchOne.position - touchOne.delta_position;
  prevTouchDeltaMag = (touchZeroPrevPos - touchOnePrevPos).length();
  touchDeltaMag = (touchZero.position - touchOne.position).length();
  deltaMagnitudediff = touchDeltaMag - prevTouchDeltaMag;
  CurrentCameraZoom += deltaMagnitudediff * CameraZoomSpeed;
  auto& camera = ar::CameraDevice::instance();
  const float max = camera.max_zoom();
  if (CurrentCameraZoom < 0) CurrentCameraZoom = 0;
  if (CurrentCameraZoom > max) CurrentCameraZoom = max;
  // Only the device gets the whole number. The fraction stays in CurrentCameraZoom, so steps of
  // 0.4 add up to 1.2 and zoom by 1 on the third frame.
  camera.set_zoom(std::trunc(CurrentCameraZoom));
}

}  // namespace tazo
