/*
 * Guards the camera device with one flag and holds the setup steps the AR scenes share.
 * StartCamera and StartSimulation set the flag and StopCamera clears it, so whichever start runs
 * first wins until the next stop. The tracker data step walks a scene's trackables and passes each
 * named file to the tracker, directly or after an extraction task. StopCamera does nothing for a
 * camera that was started on the device directly, because the flag was never set.
 */
#include "scan/ar/ar_behaviour.hpp"

#include "core/scene_stack.hpp"
#include "platform/ar/assets.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/device.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/permissions/permissions.hpp"

#include <functional>

namespace tazo {

void ARBehaviour::Init() { (void)Singleton<BackKeyHandler>::Instance(); }

void ARBehaviour::OnClickBackButton() { SceneStackManager::Instance().LoadPrevious(); }

void ARBehaviour::StartCamera() {
  if (cameraStartDone) return;
  auto result = ar::CameraDevice::instance().start();
  // Set whatever the result was, so a failed start is only logged and is not tried again until
  // StopCamera has cleared the flag.
  cameraStartDone = true;
  engine::log_info("Camera start result: " + std::string(ar::to_string(result)));
}

void ARBehaviour::StartSimulation(std::string path) {
  if (cameraStartDone) return;
  auto result = ar::CameraDevice::instance().start_from_folder(path);
  ar::set_screen_orientation(1);
  cameraStartDone = true;
  engine::log_info("Camera start result: " + std::string(ar::to_string(result)));
}

void ARBehaviour::StopCamera() {
  if (!cameraStartDone) return;
  auto result = ar::CameraDevice::instance().stop();
  engine::log_info("Camera stop result: " + std::string(ar::to_string(result)));
  cameraStartDone = false;
}

namespace detail {

engine::Task RequestPermissions() {
  std::vector<std::string> names{permissions::kWriteExternalStorage, permissions::kCamera};
  auto results = co_await permissions::Permissions::instance().request(std::move(names));
  // The size test matters: with an empty answer the loop below would check nothing and leave this
  // true.
  bool all = results.size() == 2;
  for (auto r : results) all = all && r == permissions::Result::Granted;
  engine::log_info(all ? "We have all the permissions!" : "Some permission(s) are not granted...");
}

namespace {
void AddAndLoad(const std::string& path) {
  auto& tracker = ar::TrackerManager::instance();
  tracker.add_tracker_data(path, false);
  tracker.load_tracker_data();
}
// One shared completion for every extracted file; it holds no state.
const std::function<void(const std::string&)>& OnExtracted() {
  // Static, so the returned reference stays valid while an extraction task is suspended.
  static const std::function<void(const std::string&)> fn = AddAndLoad;
  return fn;
}
}  // namespace

void AddTrackerData(engine::Component& owner, const std::vector<ar::TrackableBehaviour*>& trackables,
                    bool log_packed_path) {
  auto& e = engine::Engine::current();
  for (auto* t : trackables) {
    // A trackable whose object is gone arrives here as null, since the callers pass what their
    // weak references give.
    if (!t || t->tracker_data_file_name.empty()) continue;
    switch (t->storage_type) {
      case ar::StorageType::PackedAsset:
        if (e.platform() == engine::Platform::Android) {
          // The data may be added only in a later frame, so a caller can't count on it being there
          // on return.
          owner.start_task(ar::ExtractAsset(t->tracker_data_file_name, OnExtracted()));
        } else {
          std::string path = e.packed_assets_folder() + "/" + t->tracker_data_file_name;
          if (log_packed_path) engine::log_info(path);
          AddAndLoad(path);
        }
        break;
      // The file name is used as the whole path, with no folder put before it.
      case ar::StorageType::AbsolutePath: AddAndLoad(t->tracker_data_file_name); break;
    }
  }
}

void SetUpWearable() {
  auto& wearable = ar::Wearable::instance();
  // On any other display type nothing changes: the camera background stays on and no eye cameras
  // are made.
  if (wearable.display_type() != ar::WearableDisplayType::OpticalSeeThrough) return;
  wearable.set_stereo_mode(true);
  if (auto* background = engine::find_object_of_type<ar::CameraBackground>())
    background->game_object().set_active(false);
  if (auto* camera = engine::Camera::main()) wearable.create_eye_cameras(camera->transform());
  else engine::log_warning("Wearable display: no main camera to put the eye cameras under");
}

}  // namespace detail

}  // namespace tazo
