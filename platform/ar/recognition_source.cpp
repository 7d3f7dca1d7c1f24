/*
 * Plays a scripted view: show() and hide() edit a list of pictures, and next_frame() reports that
 * list and counts down its limited entries.
 */
#include "platform/ar/recognition_source.hpp"

#include <algorithm>

namespace ar {

void LiveSource::show(const std::string& name, const engine::Mat4& pose, int frames) {
  for (auto& s : shown_)
    if (s.sighting.name == name) {
      s.sighting.pose = pose;
      s.frames_left = frames;
      return;
    }
  shown_.push_back({{name, pose}, frames});
}

void LiveSource::hide(const std::string& name) {
  std::erase_if(shown_, [&](const Shown& s) { return s.sighting.name == name; });
}

void LiveSource::clear() {
  shown_.clear();
  points_.clear();
}

void LiveSource::set_frame_size(int width, int height) {
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
}

CameraFrame LiveSource::next_frame() {
  CameraFrame frame;
  frame.width = width_;
  frame.height = height_;
  frame.feature_points = points_;
  for (auto& s : shown_) {
    // An entry shown with a count of 0 is not reported; the erase below drops it.
    if (s.frames_left == 0) continue;
    frame.in_view.push_back(s.sighting);
    // Negative counts such as kUntilHidden are not lowered. A count of 2 is reported twice and
    // erased with the second frame.
    if (s.frames_left > 0) --s.frames_left;
  }
  std::erase_if(shown_, [](const Shown& s) { return s.frames_left == 0; });
  return frame;
}

}  // namespace ar
