#pragma once
// Small components an AR scene may carry beside its controller.
#include "platform/ar/feature_points.hpp"
#include "platform/ar/singleton_behaviour.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/input.hpp"

#include <string>

namespace tazo {

// Zooms the AR camera as two fingers spread or pinch.
class PinchZoom : public engine::Component {
 public:
  float currentZoom() const { return CurrentCameraZoom; }

 protected:
  void update() override;

 private:
  float CameraZoomSpeed = 0.05f;
  float CurrentCameraZoom = 0;
  engine::Touch touchZero;
  engine::Touch touchOne;
  engine::Vec2 touchZeroPrevPos;
  engine::Vec2 touchOnePrevPos;
  float prevTouchDeltaMag = 0;
  float touchDeltaMag = 0;
  float deltaMagnitudediff = 0;
};

// The switch and folder with which the space scene runs from a recording in the editor.
class SimulationController : public ar::SingletonBehaviour<SimulationController> {
 public:
  std::string simulatePath;
  bool SimulationMode() const { return simulationMode; }
  void SimulationMode(bool value) { simulationMode = value; }

 private:
  bool simulationMode = false;
};

class FeaturePointBehaviour : public ar::FeaturePointRenderer {};

}  // namespace tazo
