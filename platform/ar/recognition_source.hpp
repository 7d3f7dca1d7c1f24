#pragma once
// The recognition seam: where the tracker learns which pictures are in view.
//
// A RecognitionSource stands for the camera plus whatever recognises pictures in its frames.
// The tracker calls it on the main thread only:
//   - set_pictures() whenever the set of loaded tracker data changes (after a load completes,
//     and with an empty set when the tracker is destroyed). A source that does real image
//     recognition builds its index from these; a scripted source may ignore them.
//   - next_frame() at most once per engine frame, when that frame's tracking state is asked
//     for while the camera is open and the tracker runs: the pictures in view in this frame,
//     each by its marker name with its pose. Frames nobody asks for are not taken.
//   - reset() when the camera stops or starts again: forget anything carried across frames.
// Whatever a source reports, the tracker passes on only names whose tracker data has been
// added and loaded, so a source never has to know which group of pictures is live.
//
// Poses are column-major 4x4 matrices (engine::Mat4) of the picture in camera space: the
// camera at the origin looking along +z, the picture's centre at the translation.
//
// Two sources ship here: LiveSource, driven by a test or the headless player ("this
// picture is in view at this pose for N frames"), and the recorded session of
// recorded_session.hpp, played from a folder. The image recogniser plugs in as a third.
#include "platform/engine/math.hpp"
#include "platform/trackerdata/tracker_data.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ar {

struct Sighting {
  std::string name;  // the marker name the picture's tracker data carries
  engine::Mat4 pose;
};

// The picture size of a camera that a driver scripts or a recording plays: a phone held
// upright (3:4).
inline constexpr int kScriptedFrameWidth = 720, kScriptedFrameHeight = 960;

// The camera's picture of one frame: 8-bit RGB, rows from the top.
struct CameraImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

struct CameraFrame {
  std::vector<Sighting> in_view;
  std::vector<engine::Vec3> feature_points;  // camera space; for the feature-point display
  // The picture's size in pixels, which fixes the camera model (fx = fy = width, principal
  // point at the centre); 0 when the source does not know it.
  int width = 0, height = 0;
  // The picture itself, when the source has one and pictures are wanted (see CameraDevice).
  std::shared_ptr<const CameraImage> image = nullptr;
};

class RecognitionSource {
 public:
  virtual ~RecognitionSource() = default;
  // By value: the tracker hands over its copy, and a source that keeps the data moves it on.
  virtual void set_pictures(std::vector<trackerdata::TrackerData> /*loaded*/) {}
  virtual CameraFrame next_frame() = 0;
  virtual void reset() {}
};

// A source whose view a driver sets. Each shown picture stays in view for the number of
// frames given (counted in frames delivered to the tracker), or until hidden.
class LiveSource : public RecognitionSource {
 public:
  static constexpr int kUntilHidden = -1;

  // Puts `name` in view at `pose`; showing a picture already in view moves it and restarts
  // its count. Pictures are reported in the order they were first shown.
  void show(const std::string& name, const engine::Mat4& pose, int frames = kUntilHidden);
  void hide(const std::string& name);
  void clear();
  void set_feature_points(std::vector<engine::Vec3> points) { points_ = std::move(points); }
  bool empty() const { return shown_.empty(); }
  // The size of the picture this camera would take: a phone held upright by default.
  void set_frame_size(int width, int height);

  CameraFrame next_frame() override;

 private:
  struct Shown {
    Sighting sighting;
    int frames_left;
  };
  std::vector<Shown> shown_;
  std::vector<engine::Vec3> points_;
  int width_ = kScriptedFrameWidth, height_ = kScriptedFrameHeight;
};

}  // namespace ar
