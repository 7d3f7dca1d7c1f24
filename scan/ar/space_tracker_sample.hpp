#pragma once
// The space-tracking scene's controller: tracks mapped spaces with the device's fusion
// tracking, shows a guide while that is not ready, and can run from a recording in the
// editor on macOS or Windows.
#include "platform/ar/camera.hpp"
#include "platform/ar/trackable.hpp"
#include "platform/render/material.hpp"
#include "scan/ar/ar_behaviour.hpp"
#include "scan/ar/trackable_map.hpp"

#include <memory>
#include <vector>

namespace tazo {

class SpaceTrackerSample : public ARBehaviour {
 public:
  static constexpr int kOcclusionRenderQueue = 1900;

  // Scene-configured.
  engine::Ref<engine::GameObject> guideView;
  engine::Ref<engine::GameObject> arCamera;
  std::shared_ptr<render::Material> occlusionMaterial;
  std::vector<engine::Ref<engine::GameObject>> occlusionObjects;
  bool isOcclusion = true;

 protected:
  void awake() override;
  void start() override;
  void update() override;
  void on_pause(bool paused) override;
  void on_destroy() override;

 private:
  void AddTrackerData();
  void DisableAllTrackables();
  void StartFusionTracking();
  static bool EditorRun();

  TrackableMap<ar::SpaceTrackableBehaviour> spaceTrackablesMap;
  engine::Ref<ar::CameraBackground> cameraBackgroundBehaviour;
};

}  // namespace tazo
