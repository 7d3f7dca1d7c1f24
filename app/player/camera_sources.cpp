#include "app/player/camera_sources.hpp"

#include "platform/ar/camera.hpp"
#ifdef TAZO_HAVE_VISION
#include "platform/vision/frame_source.hpp"
#include "platform/vision/vision_source.hpp"
#endif

#include <filesystem>

namespace tazo::player {

#ifdef TAZO_HAVE_VISION

namespace {
vision::VisionSourceOptions InlineOptions() {
  vision::VisionSourceOptions options;
  options.recognizer.mode = vision::DetectionMode::Inline;
  return options;
}
}  // namespace

std::shared_ptr<ar::RecognitionSource> OpenLiveCamera(int index, std::string& error) {
  try {
    return std::make_shared<vision::VisionSource>(vision::OpenCameraSource(index));
  } catch (const std::exception& ex) {
    error = ex.what();
    return nullptr;
  }
}

void InstallCameraSources(const std::shared_ptr<ar::RecognitionSource>& live) {
  ar::CameraDevice::instance().set_folder_source_factory(vision::MakeFolderSourceFactory(InlineOptions()));
  if (live) ar::CameraDevice::instance().set_live_source(live);
}

std::optional<PictureFeed> OpenPictureFeed(const std::string& path, bool folder, std::string& error) {
  try {
    PictureFeed feed;
    if (folder)
      for (auto& f : vision::ListFrameFiles(path))
        feed.photos.push_back(std::filesystem::path(f).filename().string());
    std::shared_ptr<vision::VisionSource> src = vision::OpenVisionSource(path, InlineOptions());
    feed.source = src;
    feed.finished = [src] { return src->finished(); };
    feed.stats = [src] {
      const auto& s = src->stats();
      return PictureStats{s.frames, s.frames_with_sighting, s.errors, s.read_ms, s.recognise_ms};
    };
    return feed;
  } catch (const std::exception& ex) {
    error = ex.what();
    return std::nullopt;
  }
}

#else

std::shared_ptr<ar::RecognitionSource> OpenLiveCamera(int, std::string& error) {
  error = "this build has no image recognition (OpenCV)";
  return nullptr;
}

void InstallCameraSources(const std::shared_ptr<ar::RecognitionSource>&) {}

std::optional<PictureFeed> OpenPictureFeed(const std::string&, bool, std::string& error) {
  error = "this build has no image recognition (OpenCV): only recorded sessions can be played";
  return std::nullopt;
}

#endif

}  // namespace tazo::player
