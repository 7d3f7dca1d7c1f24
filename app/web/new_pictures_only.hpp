#pragma once
// The page draws more frames than the camera gives pictures (60 against 30 or fewer): a frame
// without a new camera picture repeats the last frame's sightings and picture instead of
// recognising the same pixels again and uploading them again to the renderer.
#include "platform/ar/recognition_source.hpp"

#include <functional>
#include <memory>

namespace tazo::web {

class NewPicturesOnly : public ar::RecognitionSource {
 public:
  // `has_new_picture` says whether `source` would read a picture it has not read yet (or has
  // anything else to say, such as the camera's end).
  NewPicturesOnly(std::shared_ptr<ar::RecognitionSource> source, std::function<bool()> has_new_picture);

  void set_pictures(std::vector<trackerdata::TrackerData> loaded) override;
  ar::CameraFrame next_frame() override;
  void reset() override;

 private:
  std::shared_ptr<ar::RecognitionSource> source_;
  std::function<bool()> has_new_picture_;
  ar::CameraFrame last_;
  bool have_last_ = false;  // false: the next frame asks the source whatever the camera says
};

}  // namespace tazo::web
