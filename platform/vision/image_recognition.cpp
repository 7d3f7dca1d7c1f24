/*
 * Offers the frame sources and the recogniser to the AR layer: pictures, videos and folders are
 * recognised inline, while a camera gets the default `VisionSource` options. `open_pictures` hands
 * back one source together with callbacks that report on it.
 */
#include "platform/vision/image_recognition.hpp"

#include "platform/vision/frame_source.hpp"
#include "platform/vision/vision_source.hpp"

#include <filesystem>

namespace vision {
namespace {

VisionSourceOptions InlineOptions() {
  VisionSourceOptions options;
  options.recognizer.mode = DetectionMode::Inline;
  return options;
}

class OpenCvRecognition : public ar::ImageRecognition {
 public:
  std::shared_ptr<ar::RecognitionSource> open_camera(int index) override {
    return std::make_shared<VisionSource>(OpenCameraSource(index));
  }

  ar::PictureFeed open_pictures(const std::string& path, bool folder) override {
    ar::PictureFeed feed;
    if (folder)
      for (auto& f : ListFrameFiles(path))
        feed.photos.push_back(std::filesystem::path(f).filename().string());
    std::shared_ptr<VisionSource> src = OpenVisionSource(path, InlineOptions());
    feed.source = src;
    // The callbacks share ownership of the source, so they stay valid even if `feed.source` is
    // dropped first.
    feed.finished = [src] { return src->finished(); };
    feed.stats = [src] {
      // Read anew at each call, so the caller gets a copy of the numbers at that moment.
      const auto& s = src->stats();
      return ar::PictureStats{s.frames, s.frames_with_sighting, s.errors, s.read_ms, s.recognise_ms};
    };
    return feed;
  }

  ar::CameraDevice::FolderSourceFactory folder_source_factory() override {
    return MakeFolderSourceFactory(InlineOptions());
  }
};

}  // namespace

std::shared_ptr<ar::ImageRecognition> MakeImageRecognition() { return std::make_shared<OpenCvRecognition>(); }

}  // namespace vision
