#include "app/web/new_pictures_only.hpp"

#include <utility>

namespace tazo::web {

NewPicturesOnly::NewPicturesOnly(std::shared_ptr<ar::RecognitionSource> source,
                                 std::function<bool()> has_new_picture)
    : source_(std::move(source)), has_new_picture_(std::move(has_new_picture)) {}

void NewPicturesOnly::set_pictures(std::vector<trackerdata::TrackerData> loaded) {
  source_->set_pictures(std::move(loaded));
  // Other pictures to look for: the frame that is there already is looked at again.
  have_last_ = false;
}

ar::CameraFrame NewPicturesOnly::next_frame() {
  if (!have_last_ || has_new_picture_()) {
    last_ = source_->next_frame();
    have_last_ = true;
  }
  return last_;
}

void NewPicturesOnly::reset() {
  source_->reset();
  have_last_ = false;
  last_ = {};
}

}  // namespace tazo::web
