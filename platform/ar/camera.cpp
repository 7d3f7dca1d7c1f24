/*
 * Opens and closes the camera and decides which source the tracker takes its frames from. A
 * successful start() drops any folder source, so source() falls back to the live one; a successful
 * start_from_folder() installs a folder source, which then wins. A failed start returns before it
 * touches the open flag, the counters or the current source. CameraBackground works from the
 * resulting tracking state: it takes over the picture and gives the engine camera a matching
 * camera model.
 */
#include "platform/ar/camera.hpp"

#include "platform/ar/recorded_session.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/permissions/permissions.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace ar {

std::string_view to_string(ResultCode code) {
  switch (code) {
    case ResultCode::Success: return "Success";
    case ResultCode::PermissionNotGranted: return "PermissionNotGranted";
    case ResultCode::CameraAlreadyOpened: return "CameraAlreadyOpened";
    case ResultCode::CameraNotOpened: return "CameraNotOpened";
    case ResultCode::CameraDeviceNotFound: return "CameraDeviceNotFound";
    case ResultCode::InvalidSimulationData: return "InvalidSimulationData";
  }
  return "Unknown";
}

CameraDevice::CameraDevice() : live_(std::make_shared<LiveSource>()), live_source_(live_) {}

void CameraDevice::set_live_source(std::shared_ptr<RecognitionSource> source) {
  // A null source puts the built-in live source back, so live_source_ is never null and source()
  // always has something to return.
  live_source_ = source ? std::move(source) : live_;
}

ResultCode CameraDevice::start() {
  if (open_) return ResultCode::CameraAlreadyOpened;
  if (!present_) return ResultCode::CameraDeviceNotFound;
  if (!permissions::Permissions::instance().is_granted(permissions::kCamera))
    return ResultCode::PermissionNotGranted;
  folder_source_.reset();
  folder_.clear();
  open_ = true;
  ++starts_;
  live_source_->reset();
  return ResultCode::Success;
}

ResultCode CameraDevice::start_from_folder(const std::string& folder) {
  if (open_) return ResultCode::CameraAlreadyOpened;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    engine::log_error("Camera: '" + folder + "' is not a folder");
    return ResultCode::InvalidSimulationData;
  }
  std::shared_ptr<RecognitionSource> source;
  // A session file takes precedence over the factory: if it is present but malformed, the start
  // fails and the factory is not tried.
  if (std::filesystem::exists(std::filesystem::path(folder) / kSessionFileName, ec)) {
    try {
      source = std::make_shared<RecordedSessionSource>(ReadRecordedSession(folder));
    } catch (const SessionError& e) {
      engine::log_error(std::string("Camera: ") + e.what());
      return ResultCode::InvalidSimulationData;
    }
  } else if (folder_factory_) {
    std::string error;
    source = folder_factory_(folder, error);
    if (!source) {
      engine::log_error("Camera: '" + folder + "': " + (error.empty() ? "no frames" : error));
      return ResultCode::InvalidSimulationData;
    }
  } else {
    engine::log_error("Camera: '" + folder + "' holds no " + kSessionFileName);
    return ResultCode::InvalidSimulationData;
  }
  folder_source_ = std::move(source);
  folder_ = folder;
  open_ = true;
  ++starts_;
  return ResultCode::Success;
}

ResultCode CameraDevice::stop() {
  if (!open_) return ResultCode::CameraNotOpened;
  open_ = false;
  ++stops_;
  // The folder source is reset but kept, so from_folder() and source() still refer to it until the
  // next successful start.
  if (auto* s = source()) s->reset();
  return ResultCode::Success;
}

bool CameraDevice::set_zoom(float zoom) {
  if (!open_) return false;
  zoom_ = std::clamp(zoom, 0.0f, max_zoom_);
  return true;
}

RecognitionSource* CameraDevice::source() {
  return folder_source_ ? folder_source_.get() : live_source_.get();
}

void CameraBackground::update_camera_texture(const TrackingState& state) {
  last_frame_ = state.frame();
  ++updates_;
  image_ = state.image();
  // Without a picture size no camera model can be derived, so the engine camera keeps its previous
  // intrinsics; the image and the counter are already updated.
  if (state.frame_width() <= 0 || state.frame_height() <= 0) return;
  if (auto* camera = game_object().get_component_in_parent<engine::Camera>()) {
    engine::CameraIntrinsics k;
    k.width = state.frame_width();
    k.height = state.frame_height();
    // A 720x960 frame gives fx = fy = 720 and the principal point (360, 480).
    k.fx = k.fy = static_cast<float>(k.width);
    k.cx = static_cast<float>(k.width) / 2;
    k.cy = static_cast<float>(k.height) / 2;
    camera->intrinsics = k;
  }
}

}  // namespace ar
