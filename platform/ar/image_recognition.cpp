#include "platform/ar/image_recognition.hpp"

#include <utility>

namespace ar {
namespace {
// Set once by the program's start, before the engine runs; read on the main thread.
std::shared_ptr<ImageRecognition>& slot() {
  static std::shared_ptr<ImageRecognition> recognition;
  return recognition;
}
}  // namespace

void set_image_recognition(std::shared_ptr<ImageRecognition> recognition) { slot() = std::move(recognition); }

ImageRecognition* image_recognition() { return slot().get(); }

}  // namespace ar
