#pragma once
// What an image recogniser offers the device camera: the machine's camera, folders of photos
// and video files, each frame recognised. The program registers one at start where it is built
// (the vision layer on a desktop; another recogniser elsewhere); code above the AR layer asks
// for it here and never names the recogniser, and says so when none is registered.
#include "platform/ar/camera.hpp"
#include "platform/ar/recognition_source.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ar {

struct PictureStats {
  std::uint64_t frames = 0;  // recognised
  std::uint64_t frames_with_sighting = 0;
  std::uint64_t errors = 0;  // could not be read
  std::vector<float> read_ms, recognise_ms;
};

// A folder of photos (PNG or JPEG, in name order) or a video file, one frame per engine frame.
struct PictureFeed {
  std::shared_ptr<RecognitionSource> source;
  std::vector<std::string> photos;  // the folder's files in playing order; empty for a video
  std::function<bool()> finished;
  std::function<PictureStats()> stats;
};

class ImageRecognition {
 public:
  virtual ~ImageRecognition() = default;
  // Each throws std::runtime_error saying why when the source cannot be opened.
  virtual std::shared_ptr<RecognitionSource> open_camera(int index) = 0;
  virtual PictureFeed open_pictures(const std::string& path, bool folder) = 0;
  // For folders that a scan scene starts the camera from and that hold no recorded session.
  virtual CameraDevice::FolderSourceFactory folder_source_factory() = 0;
};

// The registered recogniser; none (nullptr) until a program registers one.
void set_image_recognition(std::shared_ptr<ImageRecognition> recognition);
ImageRecognition* image_recognition();

}  // namespace ar
