#pragma once
// The device camera, the camera picture drawn behind the scene, and the screen orientation.
//
// The camera's frames come from a recognition source (recognition_source.hpp): the live
// source while started with start(), or the recording of a folder after start_from_folder().
// A started camera needs the "android.permission.CAMERA" permission to have been granted.
#include "platform/ar/recognition_source.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/game_object.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ar {

enum class ResultCode {
  Success,
  PermissionNotGranted,
  CameraAlreadyOpened,
  CameraNotOpened,
  CameraDeviceNotFound,
  InvalidSimulationData,
};
std::string_view to_string(ResultCode code);

class CameraDevice {
 public:
  // Makes the source for a folder that holds no recorded session (the image recogniser's
  // folder of frames, say); nullptr and `error` set when it cannot.
  using FolderSourceFactory =
      std::function<std::unique_ptr<RecognitionSource>(const std::string& folder, std::string& error)>;

  CameraDevice();
  static CameraDevice& instance();

  ResultCode start();
  // Frames from a recorded session in `folder` (see recorded_session.hpp).
  ResultCode start_from_folder(const std::string& folder);
  ResultCode stop();
  bool is_open() const { return open_; }
  bool from_folder() const { return folder_source_ != nullptr; }

  float max_zoom() const { return max_zoom_; }
  // Whole zoom steps from 0 to max_zoom(); a value outside is clamped. False while closed.
  bool set_zoom(float zoom);
  float zoom() const { return zoom_; }

  // The device AR services' camera texture and fusion with them (space tracking).
  void set_ar_core_texture() { ar_core_texture_ = true; }
  bool ar_core_texture() const { return ar_core_texture_; }
  void set_fusion_enable(bool on) { fusion_enabled_ = on; }
  bool fusion_enabled() const { return fusion_enabled_; }

  // ---- what a driver sets ----
  LiveSource& live() { return *live_; }
  // Replaces the live camera's source (a recording played as if live, or a real recogniser).
  void set_live_source(std::shared_ptr<RecognitionSource> source);
  void set_folder_source_factory(FolderSourceFactory factory) { folder_factory_ = std::move(factory); }
  void set_max_zoom(float max_zoom) { max_zoom_ = max_zoom; }
  // A device without a camera: start() fails with CameraDeviceNotFound.
  void set_present(bool present) { present_ = present; }
  // Whether anyone draws the camera picture: sources keep their frames' pixels only then.
  void set_pictures_wanted(bool wanted) { pictures_wanted_ = wanted; }
  bool pictures_wanted() const { return pictures_wanted_; }
  // Paints the picture of a frame whose source has none (what a scripted or recorded view
  // would look like); none: such frames have no picture.
  using ViewPainter = std::function<std::shared_ptr<const CameraImage>(const CameraFrame&)>;
  void set_view_painter(ViewPainter painter) { painter_ = std::move(painter); }
  const ViewPainter& view_painter() const { return painter_; }

  // ---- inspection ----
  int start_count() const { return starts_; }  // successful starts
  int stop_count() const { return stops_; }    // successful stops
  const std::string& folder() const { return folder_; }

  // ---- for the tracker ----
  RecognitionSource* source();
  std::uint64_t next_frame_number() { return ++frames_; }

 private:
  std::shared_ptr<LiveSource> live_;
  std::shared_ptr<RecognitionSource> live_source_;
  std::shared_ptr<RecognitionSource> folder_source_;
  FolderSourceFactory folder_factory_;
  std::string folder_;
  ViewPainter painter_;
  bool open_ = false, present_ = true, pictures_wanted_ = false;
  bool ar_core_texture_ = false, fusion_enabled_ = false;
  float max_zoom_ = 4, zoom_ = 0;
  int starts_ = 0, stops_ = 0;
  std::uint64_t frames_ = 0;
};

// Portrait is 1, as the SDK numbers orientations.
void set_screen_orientation(int orientation);
int screen_orientation();

// Draws the camera picture behind the scene; brought to each frame's state by its scene.
// The camera it belongs to (on its object or above) takes the picture's camera model,
// fx = fy = picture width and the principal point at the centre, so that what stands on a
// tracked picture is drawn, and touched, where the picture shows it.
class CameraBackground : public engine::Component {
 public:
  void update_camera_texture(const TrackingState& state);
  std::uint64_t last_frame() const { return last_frame_; }
  int updates() const { return updates_; }
  // The latest camera picture; none before the first or when the source has none.
  const std::shared_ptr<const CameraImage>& image() const { return image_; }

 private:
  std::uint64_t last_frame_ = 0;
  int updates_ = 0;
  std::shared_ptr<const CameraImage> image_;
};

}  // namespace ar
