#pragma once
// The device camera's sources that image recognition offers where it is built (OpenCV): the
// machine's camera, a folder of photos and a video file. Elsewhere each says it is not there.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ar {
class RecognitionSource;
}

namespace tazo::player {

// The machine's camera N, its frames recognised; nullptr and `error` set when it cannot open.
std::shared_ptr<ar::RecognitionSource> OpenLiveCamera(int index, std::string& error);

// Photo folders that a scan scene starts the camera from are recognised frame by frame, so that
// a run does not depend on the machine's speed; `live`, when set, becomes the live camera.
void InstallCameraSources(const std::shared_ptr<ar::RecognitionSource>& live);

struct PictureStats {
  std::uint64_t frames = 0;  // recognised
  std::uint64_t frames_with_sighting = 0;
  std::uint64_t errors = 0;  // could not be read
  std::vector<float> read_ms, recognise_ms;
};

// A folder of photos (PNG or JPEG, in name order) or a video file, one frame per engine frame.
struct PictureFeed {
  std::shared_ptr<ar::RecognitionSource> source;
  std::vector<std::string> photos;  // the folder's files in playing order; empty for a video
  std::function<bool()> finished;
  std::function<PictureStats()> stats;
};
std::optional<PictureFeed> OpenPictureFeed(const std::string& path, bool folder, std::string& error);

}  // namespace tazo::player
