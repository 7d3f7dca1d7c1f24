/*
 * Tracks mapped spaces and reports their poses each frame. start() takes one of three ways: the
 * editor simulation, fusion tracking on a device that supports it, or a request to install that
 * support. Resuming from a pause makes the same choice again. The camera is driven directly on the
 * device rather than through the base class, whose flag therefore stays unset, so pausing and
 * destroying stop the device themselves.
 */
#include "scan/ar/space_tracker_sample.hpp"

#include "platform/ar/device.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/renderer.hpp"
#include "scan/ar/camera_helpers.hpp"

#include <filesystem>

namespace tazo {

bool SpaceTrackerSample::EditorRun() {
  // Only these two editors count; the Linux editor runs as a device would.
  auto p = engine::Engine::current().platform();
  return p == engine::Platform::OSXEditor || p == engine::Platform::WindowsEditor;
}

void SpaceTrackerSample::awake() {
  Init();
  start_task(detail::RequestPermissions());
  cameraBackgroundBehaviour = engine::find_object_of_type<ar::CameraBackground>();
  if (!cameraBackgroundBehaviour)
    engine::log_error("Cannot find the camera background component (CameraBackground)");
}

void SpaceTrackerSample::StartFusionTracking() {
  auto& camera = ar::CameraDevice::instance();
  // Texture and fusion are set up before the camera starts. A failed start is only logged, and the
  // tracker is started all the same.
  camera.set_ar_core_texture();
  camera.set_fusion_enable(true);
  auto result = camera.start();
  if (result != ar::ResultCode::Success)
    engine::log_info("Camera start result: " + std::string(ar::to_string(result)));
  ar::TrackerManager::instance().start_tracker(ar::TrackerType::Space);
  AddTrackerData();
}

void SpaceTrackerSample::start() {
  auto& e = engine::Engine::current();
  e.set_vsync_count(0);
  e.set_target_frame_rate(60);

  spaceTrackablesMap.clear();
  for (auto* t : engine::find_objects_of_type<ar::SpaceTrackableBehaviour>()) {
    spaceTrackablesMap.set(t->trackable_name, t);
    engine::log_info("Trackable add: " + t->trackable_name);
  }

  auto& fusion = ar::Fusion::instance();
  // The platform is tested first, so on a device the simulation controller is never asked for.
  if (EditorRun() && SimulationController::instance()->SimulationMode()) {
    ar::TrackerManager::instance().start_tracker(ar::TrackerType::Space);
    AddTrackerData();
  } else if (fusion.is_supported()) {
    StartFusionTracking();
  } else {
    // No tracking starts on this way. When the app resumes, on_pause() tests for support again and
    // can start it then.
    fusion.request_install();
  }

  detail::SetUpWearable();

  if (isOcclusion && occlusionMaterial) {
    for (const auto& ref : occlusionObjects) {
      auto* object = ref.get();
      if (!object) continue;
      for (auto* renderer : object->get_components_in_children<render::MeshRenderer>(false)) {
        // Every material slot of the renderer gets the same shared material: a renderer with three
        // slots ends up with three pointers to it. The slot count is kept, so each part of the
        // mesh is still drawn.
        std::vector<std::shared_ptr<render::Material>> materials(renderer->materials.size(),
                                                                 occlusionMaterial);
        occlusionMaterial->set_render_queue(kOcclusionRenderQueue);
        renderer->materials = std::move(materials);
      }
    }
  }
}

void SpaceTrackerSample::AddTrackerData() {
  std::vector<ar::TrackableBehaviour*> all;
  all.reserve(spaceTrackablesMap.size());
  // Trackables that are gone come out as null here and are skipped by the shared function, which
  // also logs the packed paths for this scene.
  for (const auto& [name, ref] : spaceTrackablesMap) all.push_back(ref.get());
  detail::AddTrackerData(*this, all, true);
}

void SpaceTrackerSample::DisableAllTrackables() {
  for (const auto& [name, ref] : spaceTrackablesMap)
    if (auto* t = ref.get()) t->report_not_tracked();
}

void SpaceTrackerSample::update() {
  // Poses last for one frame only: all are cleared here, also when no state follows, and the loop
  // below sets the tracked ones again.
  DisableAllTrackables();
  auto state = ar::TrackerManager::instance().update_tracking_state();
  if (!state) return;
  if (auto* background = cameraBackgroundBehaviour.get()) background->update_camera_texture(*state);

  auto* guide = guideView.get();
  // The camera picture was updated above, so it keeps moving behind the guide while poses wait for
  // fusion. The editor skips this test and goes straight on to the results.
  if (!EditorRun() && ar::Fusion::instance().state() == ar::Fusion::kNotReady) {
    if (guide) guide->set_active(true);
    return;
  }
  if (guide) guide->set_active(false);

  const auto& result = state->result();
  for (int i = 0; i < result.count(); ++i) {
    const auto& t = result.trackable(i);
    auto* space = spaceTrackablesMap.find(t.name());
    if (!space) return;
    auto* camera = arCamera.get();
    // With a scene camera configured the pose is taken relative to it; without one the tracker's
    // own pose is used.
    space->report_tracked(t.id(), t.name(), camera ? t.pose_relative_to(*camera) : t.pose());
  }
}

void SpaceTrackerSample::on_pause(bool paused) {
  auto& camera = ar::CameraDevice::instance();
  auto& tracker = ar::TrackerManager::instance();
  if (paused) {
    camera.stop();
    tracker.stop_tracker();
    return;
  }
  // Null on a device, which sends the resume down the fusion way below, just as an editor run with
  // simulation switched off.
  auto* simulation = EditorRun() ? SimulationController::instance() : nullptr;
  if (!simulation || !simulation->SimulationMode()) {
    auto& fusion = ar::Fusion::instance();
    if (!fusion.is_supported()) fusion.request_install();
    else StartFusionTracking();
    return;
  }
  std::error_code ec;
  // The error code overload doesn't throw, so a missing or unreadable folder counts as no
  // directory, and neither camera nor tracker is restarted.
  if (std::filesystem::is_directory(simulation->simulatePath, ec)) {
    camera.start_from_folder(simulation->simulatePath);
    ar::set_screen_orientation(1);
    // The pause stopped the tracker too; without this a paused editor run never tracks again.
    tracker.start_tracker(ar::TrackerType::Space);
  }
}

void SpaceTrackerSample::on_destroy() {
  spaceTrackablesMap.clear();
  ar::CameraDevice::instance().stop();
  auto& tracker = ar::TrackerManager::instance();
  tracker.stop_tracker();
  tracker.destroy_tracker();
}

}  // namespace tazo
