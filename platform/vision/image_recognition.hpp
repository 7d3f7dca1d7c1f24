#pragma once
// The OpenCV recogniser as the AR layer's image recognition: register it at a program's start
// with ar::set_image_recognition(vision::MakeImageRecognition()).
#include "platform/ar/image_recognition.hpp"

#include <memory>

namespace vision {

// Photos and videos are recognised in full in the frame loop, frame by frame, so that a run
// does not depend on the machine's speed; a live camera recognises on its worker thread.
std::shared_ptr<ar::ImageRecognition> MakeImageRecognition();

}  // namespace vision
