/*
 * Hands requests for a live camera, a photo folder or a video to the registered image recognition,
 * which is looked up again on each call. Both openers turn a missing recognition or a thrown
 * std::exception into an empty result with the reason in `error`, so a caller tests the result and
 * needs no try block.
 */
#include "app/player/camera_sources.hpp"

#include "platform/ar/camera.hpp"

namespace tazo::player {

namespace {
constexpr const char* kNone = "this build has no image recognition";
}

std::shared_ptr<ar::RecognitionSource> OpenLiveCamera(int index, std::string& error) {
  ar::ImageRecognition* recognition = ar::image_recognition();
  if (!recognition) {
    error = kNone;
    return nullptr;
  }
  try {
    return recognition->open_camera(index);
  } catch (const std::exception& ex) {
    error = ex.what();
    return nullptr;
  }
}

void InstallCameraSources(const std::shared_ptr<ar::RecognitionSource>& live) {
  ar::ImageRecognition* recognition = ar::image_recognition();
  if (!recognition) return;
  ar::CameraDevice::instance().set_folder_source_factory(recognition->folder_source_factory());
  // A null `live` leaves the device's live source as it is; the folder factory is set either way.
  if (live) ar::CameraDevice::instance().set_live_source(live);
}

std::optional<PictureFeed> OpenPictureFeed(const std::string& path, bool folder, std::string& error) {
  ar::ImageRecognition* recognition = ar::image_recognition();
  if (!recognition) {
    error = std::string(kNone) + ": only recorded sessions can be played";
    return std::nullopt;
  }
  try {
    return recognition->open_pictures(path, folder);
  } catch (const std::exception& ex) {
    error = ex.what();
    return std::nullopt;
  }
}

}  // namespace tazo::player
