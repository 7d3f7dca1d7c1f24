#pragma once
// The image recogniser behind the AR layer's recognition seam: frames from a camera source
// (a folder of photos, a video file, a live camera) go through a Recognizer, and every
// picture it recognises becomes a ar::Sighting of that frame.
//
// Poses. The recogniser works in the image library's camera frame: x right, y down the
// frame, z ahead, the picture's own y down its rows, one unit = the picture's width. The
// seam and the engine have y up (a left-handed frame, z still ahead), so the pose handed on
// is S * P * S with S = diag(1, -1, 1), and its translation is scaled to metres by the
// printed picture's width. A picture held square in front of the camera therefore has no
// rotation: its x runs along its rows to the right, its y towards its top edge, its z away
// from the camera through the picture, just as the player's `show MARKER at X Y Z` poses it.
//
// Feature points are not reported (the recogniser keeps its keypoints to itself).
//
// Everything runs on the caller's thread, the frame loop's, as the seam asks; with
// DetectionMode::Background the Recognizer does its full detections on its own worker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ar/camera.hpp"
#include "platform/ar/recognition_source.hpp"
#include "platform/vision/frame_source.hpp"
#include "platform/vision/recognizer.hpp"

namespace vision {

struct VisionSourceOptions {
  RecognizerOptions recognizer{};
  float picture_width = 0.05f;    // metres: the printed medallion's width
  int give_up_after_errors = 30;  // frames in a row that cannot be read end the source
  // The pack vocabulary the recogniser loads pictures with; empty: the pack build's, in the
  // engine's packed-assets folder, when it is there.
  std::string vocabulary_file;
};

// The seam's pose of one recognition (see the top of this file).
ar::Sighting ToSighting(const Recognition& recognition, float picture_width);

struct VisionSourceStats {
  std::uint64_t frames = 0;  // frames taken from the frame source and recognised
  std::uint64_t frames_with_sighting = 0;
  std::uint64_t errors = 0;         // frames that could not be read or recognised
  std::vector<float> read_ms;       // per frame (the first 200,000): reading and decoding
  std::vector<float> recognise_ms;  // per frame (the first 200,000): Recognizer::process
};

class VisionSource : public ar::RecognitionSource {
 public:
  explicit VisionSource(std::unique_ptr<FrameSource> frames, VisionSourceOptions options = {});

  void set_pictures(std::vector<trackerdata::TrackerData> loaded) override;
  // The next frame's sightings. A frame that cannot be read is one error line and shows
  // nothing; after `give_up_after_errors` of them in a row the source has finished.
  ar::CameraFrame next_frame() override;
  void reset() override;

  // The frame source has run out (the last photo or the video's end); nothing is in view.
  bool finished() const { return finished_; }
  const VisionSourceStats& stats() const { return stats_; }
  Recognizer& recognizer() { return recognizer_; }

 private:
  std::unique_ptr<FrameSource> frames_;
  VisionSourceOptions options_;
  Recognizer recognizer_;
  VisionSourceStats stats_;
  int errors_in_row_ = 0;
  bool finished_ = false;
};

// A frame folder (PNG or JPEG files in name order) or a video file. Throws ImageError.
std::unique_ptr<VisionSource> OpenVisionSource(const std::string& path, VisionSourceOptions options = {});

// For ar::CameraDevice::set_folder_source_factory: a folder of PNG or JPEG frames.
ar::CameraDevice::FolderSourceFactory MakeFolderSourceFactory(VisionSourceOptions options = {});

}  // namespace vision
