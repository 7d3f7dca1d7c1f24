#pragma once
// The scan scene's controller: makes the chosen group of medallion pictures live, starts the
// image tracker and the camera, and once the tracker data has loaded runs the scan loop that
// shows recognised characters and unlocks medallions scanned for the first time.
#include "platform/ar/camera.hpp"
#include "platform/ar/trackable.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/ui.hpp"
#include "scan/ar/ar_behaviour.hpp"
#include "scan/ar/trackable_map.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tazo {

class ImageTrackerSample : public ARBehaviour {
 public:
  // Scene-configured.
  std::vector<engine::Ref<engine::GameObject>> MarkerGroup;
  engine::Ref<engine::GameObject> PopUpUnlocked;
  engine::Ref<engine::Image> transisi;
  engine::Ref<engine::Image> guideScan;
  engine::Ref<engine::Image> targeter;

  void SetNormalMode();
  void SetExtendedMode();
  void SetMultiMode();
  void backToMainMenu();

 protected:
  void awake() override;
  void start() override;
  void update() override;
  void fixed_update() override;
  void on_pause(bool paused) override;
  void on_destroy() override;

 private:
  void AddTrackerData();
  engine::Task LoadingMarkers();
  void DisableAllTrackables();
  static engine::Task UnlockMarker(std::string markerName);
  engine::Task FadeToBlack();
  void GuideTweens(float guideAlpha, float guideScale, float targeterAlpha, float targeterScale);
  void WarnOnce(const std::string& name, const std::string& text);

  TrackableMap<ar::ImageTrackableBehaviour> imageTrackablesMap;
  engine::Ref<ar::CameraBackground> cameraBackgroundBehaviour;
  std::vector<engine::Ref<ar::ImageTrackableBehaviour>> imageTrackables;
  std::optional<ar::Trackable> trackable;
  bool isLoading = false;
  std::string tokenDummy;
  bool forOnce = false;
  engine::Ref<engine::GameObject> objectSpawn;
  std::set<std::string> warned_;  // names already warned about in this visit
};

}  // namespace tazo
