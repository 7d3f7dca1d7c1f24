#pragma once
// The device camera's sources that the registered image recognition offers: the machine's
// camera, a folder of photos and a video file. Without one each says it is not there.
#include "platform/ar/image_recognition.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tazo::player {

// The machine's camera N, its frames recognised; nullptr and `error` set when it cannot open.
std::shared_ptr<ar::RecognitionSource> OpenLiveCamera(int index, std::string& error);

// Photo folders that a scan scene starts the camera from are recognised frame by frame, so that
// a run does not depend on the machine's speed; `live`, when set, becomes the live camera.
void InstallCameraSources(const std::shared_ptr<ar::RecognitionSource>& live);

using ar::PictureFeed;
using ar::PictureStats;

// A folder of photos or a video file through the registered image recognition.
std::optional<PictureFeed> OpenPictureFeed(const std::string& path, bool folder, std::string& error);

}  // namespace tazo::player
