#pragma once
// Camera sources: a folder of frames (the "camera from a folder"), a video file, or a live
// camera. All hand out BGR frames, one per call, from the caller's thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vision/image.hpp"

namespace vision {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, or nothing at the end of the source. Throws ImageError when a frame
  // cannot be read (a damaged file in a folder, a camera that went away).
  virtual std::optional<Image> next() = 0;
};

// PNG and JPEG files (.png, .jpg, .jpeg, any case) directly in `folder`, in name order.
// Throws ImageError if the folder cannot be listed or holds no frame.
std::unique_ptr<FrameSource> OpenFolderSource(const std::string& folder);
std::vector<std::string> ListFrameFiles(const std::string& folder);

// Throws ImageError if the file cannot be opened as a video.
std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path);

// Camera `index` of the machine. Throws ImageError when there is no such camera.
std::unique_ptr<FrameSource> OpenCameraSource(int index, int width = 640, int height = 480);

}  // namespace vision
