#pragma once
// The base of the AR scene controllers: the camera started and stopped at most once each,
// and the back-key handler made to exist.
#include "platform/ar/trackable.hpp"
#include "platform/engine/engine.hpp"

#include <string>
#include <vector>

namespace tazo {

class ARBehaviour : public engine::Component {
 public:
  void OnClickBackButton();
  void StartCamera();
  void StartSimulation(std::string path);
  void StopCamera();

 protected:
  void Init();

 private:
  bool cameraStartDone = false;
};

namespace detail {
// Asks for the AR scenes' two permissions and logs whether both were granted.
engine::Task RequestPermissions();
// Hands each trackable's tracker data file to the tracker, by storage kind and platform;
// packed files on Android are extracted first by tasks run on `owner`.
void AddTrackerData(engine::Component& owner, const std::vector<ar::TrackableBehaviour*>& trackables,
                    bool log_packed_path);
// The optical see-through wearable step shared by both AR scenes.
void SetUpWearable();
}  // namespace detail

}  // namespace tazo
